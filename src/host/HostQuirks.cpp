/*
 * Asks the host's suite broker for suites to read a frame buffer's pixel format, to decide once
 * per process whether the host counts as newer or older by its kind and version, and to walk the
 * timeline's video segments to the clip's node and its media offset. HeldSuite objects acquire
 * each suite and release it when they leave scope. SegmentCalls gathers the segment suite's node
 * slots for the walk down from a segment's node. matchClipNode converts a node's tick times into
 * timeline units to compare them with the clip.
 */
#include "HostQuirks.h"

#include <charconv>
#include <cstring>

#include "core/Locks.h"
#include "core/ZIStatic.h"

// Each flag is set to 1 only by detectHost, and only by the call for its own kind, so both can
// stay 0.
std::atomic<uint8_t> newerHostFlag{0};
std::atomic<uint8_t> olderHostFlag{0};

namespace {

// One lock per flag, so deciding the newer flag never waits on deciding the older one.
constinit ZIStatic<ZICriticalSection> gNewerHostLock{1000, 0x5B419124};
constinit ZIStatic<ZICriticalSection> gOlderHostLock{1000, 0x25784E92};
// Set after the first attempt even when nothing was learned, so a host without a broker or app
// info is never asked again.
std::atomic<bool> gNewerDecided{false};
std::atomic<bool> gOlderDecided{false};

using BrokerFn = const void* (*)();

constexpr const char* kFrameBufferSuite = "Host Frame Buffer Suite";
constexpr const char* kAppInfoSuite = "Host App Info Suite";
constexpr const char* kTimeSuite = "Host Time Suite";
constexpr const char* kMemorySuite = "Host Memory Manager Suite";
constexpr const char* kSegmentSuite = "Host Video Segment Suite";

// Suite slots.
using PixelFormatFn = int32_t (*)(HostFrameBuffer frame, uint32_t* format);
using AppInfoFn = int32_t (*)(int32_t selector, uint32_t* value);
using TicksPerSecondFn = int32_t (*)(int64_t* ticks);
using FreeTextFn = int32_t (*)(char* text);
using TimeScaleFn = int32_t (*)(uint32_t timelineId, uint32_t* scale, void* unused);
using AcquireSegmentsFn = int32_t (*)(uint32_t timelineId, int32_t* segments);
using ReleaseSegmentsFn = int32_t (*)(int32_t segments);
using SegmentCountFn = int32_t (*)(int32_t segments, int32_t* count);
using SegmentDetailsFn = int32_t (*)(int32_t segments, int32_t index, int64_t* start, int64_t* end,
                                     int64_t* offset, void* hash);
using AcquireNodeFn = int32_t (*)(int32_t segments, const void* hash, int32_t* node);
using ReleaseNodeFn = int32_t (*)(int32_t node);
using NodeInfoFn = int32_t (*)(int32_t node, char* type, void* hash, int32_t* flags);
using InputCountFn = int32_t (*)(int32_t node, int32_t* count);
using AcquireInputFn = int32_t (*)(int32_t node, int32_t index, int64_t* offset, int32_t* input);
using NodePropertyFn = int32_t (*)(int32_t node, const char* name, char** text);

constexpr int kSegmentHashBytes = 64; // room for the host's hash, whatever its size
constexpr int kTypeNameBytes = 256;
constexpr const char* kClipNodeType = "RenderableNodeClipImpl";
constexpr const char* kTransitionNodeType = "RenderableNodeTransitionImpl";

// value × multiplier ÷ divisor, truncated toward zero, without overflow on the way (results beyond the
// 64-bit range are clamped; the divisor is never 0 here).
int64_t scaleTime(int64_t value, int64_t multiplier, int64_t divisor) {
    // The product is taken in 128 bits before dividing, and division truncates toward zero: value
    // 10, multiplier 3, divisor 4 gives 30/4 = 7, and value -10 gives -7.
    const __int128 q = static_cast<__int128>(value) * multiplier / divisor;
    if (q > INT64_MAX) return INT64_MAX;
    if (q < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(q);
}

// Decides one of the two flags once per process: newer hosts are the editor and the encoder from version 6
// and the consumer editor from version 12, older ones below those versions.
void detectHost(const HostVideoRecord& video, bool newer) {
    // The guard is taken before the decided check, so a second caller waits for the first to
    // finish and then returns at once.
    ZICriticalSectionGuard guard(*(newer ? gNewerHostLock : gOlderHostLock));
    std::atomic<bool>& decided = newer ? gNewerDecided : gOlderDecided;
    if (decided.load(std::memory_order_acquire)) return;
    if (const void* broker = suiteBroker(video)) {
        HeldSuite appInfo(broker, kAppInfoSuite, 1);
        auto ask = appInfo.slot<AppInfoFn>(0);
        uint32_t version = 0;
        uint32_t kind = 0;
        // Selector 1 answers the version and selector 0 the kind; both must succeed or neither
        // flag is touched.
        if (ask && ask(1, &version) == 0 && ask(0, &kind) == 0) {
            uint32_t threshold = 0;
            if (kind == kHostKindEditor || kind == kHostKindEncoder) threshold = 6;
            // An unknown kind leaves threshold 0, so neither flag is set: an editor at version 7
            // gets threshold 6 and sets the newer flag, while one at version 5 sets only the older
            // flag.
            if (kind == kHostKindElements) threshold = 12;
            if (threshold) {
                if (newer && version >= threshold) newerHostFlag.store(1, std::memory_order_release);
                if (!newer && version < threshold) olderHostFlag.store(1, std::memory_order_release);
            }
        }
    }
    decided.store(true, std::memory_order_release);
}

// Reads a node's text property as a signed 64-bit number; 0 when it cannot be read.
int64_t nodeNumber(NodePropertyFn property, FreeTextFn freeText, int32_t node, const char* name) {
    char* text = nullptr;
    // Without the slot, on a failed call or with no text, the result is 0 and nothing needs
    // freeing.
    if (!property || property(node, name, &text) != 0 || !text) return 0;
    int64_t value = 0;
    // A parse failure leaves value at 0; only leading digits count, so "123abc" gives 123.
    std::from_chars(text, text + std::strlen(text), value, 10);
    if (freeText) freeText(text);
    return value;
}

// What a segment search needs, looked up once.
struct SegmentCalls {
    const void* suite;
    const void* memory;
    int64_t start, length, timeScale, ticksPerSecond;
    ReleaseNodeFn releaseNode;
    NodeInfoFn nodeInfo;
    InputCountFn inputCount;
    AcquireInputFn acquireInput;

    // type must hold kTypeNameBytes. It is emptied first so that a failed call compares equal to
    // neither node type, and its last byte is zeroed in case the host fills it without a
    // terminator.
    bool typeOf(int32_t node, char* type) const {
        type[0] = 0;
        uint8_t hash[kSegmentHashBytes];
        int32_t flags = 0;
        if (!nodeInfo || nodeInfo(node, type, hash, &flags) != 0) return false;
        type[kTypeNameBytes - 1] = 0;
        return true;
    }
    bool matches(int32_t node) const {
        return matchClipNode(suite, memory, node, start, length, timeScale, ticksPerSecond);
    }
    void release(int32_t node) const {
        if (releaseNode) releaseNode(node);
    }
    int32_t inputs(int32_t node) const {
        int32_t count = 0;
        return inputCount && inputCount(node, &count) == 0 ? count : 0;
    }
    bool input(int32_t node, int32_t index, int64_t* offset, int32_t* child) const {
        return acquireInput && acquireInput(node, index, offset, child) == 0;
    }

    // The clip node below one input of the segment's node (which it takes over), or 0.
    int32_t clipNodeBelow(int32_t node) const {
        char type[kTypeNameBytes];
        typeOf(node, type);
        // Down through input 0 until a clip or a transition.
        while (std::strcmp(type, kClipNodeType) != 0 && std::strcmp(type, kTransitionNodeType) != 0) {
            int64_t offset = 0;
            int32_t child = 0;
            if (!input(node, 0, &offset, &child)) break;
            release(node);
            node = child;
            typeOf(node, type);
        }
        // A clip node that does not match falls through and is released below.
        if (std::strcmp(type, kClipNodeType) == 0 && matches(node)) return node;
        // Each input of a transition is tested directly with matches, without checking its type.
        // The first match is returned and the transition released; non-matching inputs are
        // released one by one.
        if (std::strcmp(type, kTransitionNodeType) == 0) {
            const int32_t count = inputs(node);
            for (int32_t i = 0; i < count; ++i) {
                int64_t offset = 0;
                int32_t child = 0;
                if (!input(node, i, &offset, &child)) continue;
                if (matches(child)) {
                    release(node);
                    return child;
                }
                release(child);
            }
        }
        release(node);
        return 0;
    }
};

} // namespace

void detectNewerHost(const HostVideoRecord& video) {
    detectHost(video, true);
}
void detectOlderHost(const HostVideoRecord& video) {
    detectHost(video, false);
}

uint32_t queryPixelFormat(const HostVideoRecord& video, HostFrameBuffer frame) {
    uint32_t format = kPixelFormatUnset;
    const void* broker = suiteBroker(video);
    if (!broker) return format;
    HeldSuite frameBuffer(broker, kFrameBufferSuite, 1);
    // format is replaced only when the call succeeds, so a missing broker, suite, slot or failed
    // call all give kPixelFormatUnset.
    if (auto pixelFormat = frameBuffer.slot<PixelFormatFn>(40)) {
        uint32_t answer = kPixelFormatUnset;
        if (pixelFormat(frame, &answer) == 0) format = answer;
    }
    return format;
}

bool matchClipNode(const void* segmentSuite, const void* memorySuite, int32_t node, int64_t expectedStart,
                   int64_t expectedLength, int64_t timeScale, int64_t ticksPerSecond) {
    // Both scaleTime calls divide by ticksPerSecond.
    if (ticksPerSecond == 0) return false;
    auto property = hostSlot<NodePropertyFn>(segmentSuite, 120);
    auto freeText = hostSlot<FreeTextFn>(memorySuite, 88);
    const int64_t start = nodeNumber(property, freeText, node, "ClipNode::EffectiveTrackItemStartAsTicks");
    const int64_t end = nodeNumber(property, freeText, node, "ClipNode::EffectiveTrackItemEndAsTicks");
    // The subtraction is done unsigned, so an end below start wraps instead of overflowing signed
    // arithmetic.
    const int64_t length = static_cast<int64_t>(static_cast<uint64_t>(end) - static_cast<uint64_t>(start));
    // With timeScale 30 and ticksPerSecond 3000, a start of 6000 ticks becomes 60 units, which
    // must equal expectedStart exactly.
    return scaleTime(start, timeScale, ticksPerSecond) == expectedStart &&
           scaleTime(length, timeScale, ticksPerSecond) == expectedLength;
}

int64_t computeClipFrameOffset(const HostVideoRecord& video, int64_t clipStart, int64_t clipLength) {
    int64_t result = kOffsetNotFound;
    const void* broker = suiteBroker(video);
    if (!broker) return result;
    int64_t ticksPerSecond = 0;
    {
        // The time suite is released at the end of this block; only ticksPerSecond is kept.
        HeldSuite time(broker, kTimeSuite, 1);
        auto ticks = time.slot<TicksPerSecondFn>(0);
        if (!ticks || ticks(&ticksPerSecond) != 0) return result;
    }
    // Held for the whole search, because matchClipNode frees node property texts through this
    // table.
    HeldSuite memory(broker, kMemorySuite, 4);
    if (!memory) return result;
    uint32_t timeScale = 0;
    // A missing slot leaves timeScale at 0, which ends the search below.
    if (auto scale = hostSlot<TimeScaleFn>(hostTable(video, kTimelineTable), 80))
        scale(video.timelineId, &timeScale, nullptr);
    if (timeScale == 0) return result; // no timeline scale: nothing can be converted
    if (ticksPerSecond <= 0) return result;
    // The clip start goes from timeline units into ticks: clipStart 60, ticksPerSecond 3000 and
    // timeScale 30 give 6000.
    const int64_t startTicks = scaleTime(clipStart, ticksPerSecond, timeScale);

    HeldSuite segment(broker, kSegmentSuite, 5);
    if (!segment) return result;
    int32_t segments = 0;
    auto acquireSegments = segment.slot<AcquireSegmentsFn>(0);
    // Past this point every path reaches the release of segments at the end.
    if (!acquireSegments || acquireSegments(video.timelineId, &segments) != 0) return result;

    SegmentCalls calls{segment.table(),
                       memory.table(),
                       clipStart,
                       clipLength,
                       int64_t{timeScale},
                       ticksPerSecond,
                       segment.slot<ReleaseNodeFn>(64),
                       segment.slot<NodeInfoFn>(72),
                       segment.slot<InputCountFn>(80),
                       segment.slot<AcquireInputFn>(88)};
    int32_t count = 0;
    auto segmentCount = segment.slot<SegmentCountFn>(40);
    auto details = segment.slot<SegmentDetailsFn>(48);
    if (segmentCount && details && segmentCount(segments, &count) == 0) {
        for (int32_t index = 0; index < count; ++index) {
            int64_t start = 0, end = 0, offset = 0;
            uint8_t hash[kSegmentHashBytes] = {};
            if (details(segments, index, &start, &end, &offset, hash) != 0) continue;
            // Segments are half-open: a start equal to end belongs to the next segment.
            if (!(start <= startTicks && startTicks < end)) continue;
            int32_t segmentNode = 0;
            auto acquireNode = segment.slot<AcquireNodeFn>(56);
            if (acquireNode && acquireNode(segments, hash, &segmentNode) == 0) {
                int32_t clipNode = 0;
                const int32_t inputs = calls.inputs(segmentNode);
                // Stops at the first input whose walk yields a clip node; clipNodeBelow has
                // already released each input that yielded none.
                for (int32_t i = 0; i < inputs && !clipNode; ++i) {
                    int64_t inputOffset = 0;
                    int32_t inputNode = 0;
                    if (!calls.input(segmentNode, i, &inputOffset, &inputNode)) continue;
                    clipNode = calls.clipNodeBelow(inputNode);
                }
                if (clipNode) {
                    int64_t mediaOffset = 0;
                    int32_t media = 0;
                    // The clip node must have exactly one input. Its offset is converted back to
                    // timeline units and negated: 3000 ticks at scale 30 and 3000 ticks per second
                    // gives -30.
                    if (calls.inputs(clipNode) == 1 && calls.input(clipNode, 0, &mediaOffset, &media)) {
                        result = -scaleTime(mediaOffset, timeScale, ticksPerSecond);
                        calls.release(media);
                    }
                    calls.release(clipNode);
                }
                calls.release(segmentNode);
            }
            // Even when no clip node is found here, later segments are not tried and the result
            // stays kOffsetNotFound.
            break; // the first segment that holds the clip's start is the one
        }
    }
    // Released whether or not the count and details calls succeeded.
    if (auto releaseSegments = segment.slot<ReleaseSegmentsFn>(24)) releaseSegments(segments);
    return result;
}

const void* suiteBroker(const HostVideoRecord& video) {
    // Null when the utility table has no broker slot.
    auto broker = hostSlot<BrokerFn>(hostTable(video, kUtilityTable), hostslot::kUtilSuiteBroker);
    return broker ? broker() : nullptr;
}
