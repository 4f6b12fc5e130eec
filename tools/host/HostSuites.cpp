// The stand-in host's suites: a broker that hands out named, versioned function tables, and the five
// suites the filter asks for while it renders (pixel format, host facts, time, memory, and the video
// segments of the timeline with their node trees). Every acquisition and release is counted, so that
// tests can check that the module gives back all it takes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "HostLayout.h"
#include "StandInHost.h"

namespace zhost {

namespace {

// Node and segment-list ids handed to the module: a node id is its index + 1 (0 is never valid), the
// segment list of the timeline is 1.
constexpr int32_t kSegmentsId = 1;

StandInHost* host() {
    return StandInHost::current();
}
const SuiteConfig* config() {
    StandInHost* h = host();
    return h ? &h->suiteConfig : nullptr;
}
// Maps a node id to its node: ids run from 1 to the node count, so with three nodes ids 1, 2 and 3
// give nodes 0, 1 and 2, while 0, 4 or a missing host give null.
const SegmentNode* nodeOf(int32_t id) {
    const SuiteConfig* c = config();
    if (!c || id < 1 || id > int32_t(c->nodes.size())) return nullptr;
    return &c->nodes[size_t(id - 1)];
}

struct SuiteName {
    const char* name;
    int32_t version;
};
// Each entry's index is the index of its table in the suite tables, as installSuites fills them: 0
// frame buffer, 1 app info, 2 time, 3 memory, 4 video segments, 5 sequence info. Name and version
// must both match, so asking the memory suite at version 3 finds nothing.
constexpr SuiteName kSuites[kSuiteCount] = {{"Host Frame Buffer Suite", 1},  {"Host App Info Suite", 1},
                                            {"Host Time Suite", 1},          {"Host Memory Manager Suite", 4},
                                            {"Host Video Segment Suite", 5}, {"Host Sequence Info Suite", 1}};

// Only a table that suiteTable finds is handed out and counted; on failure *suite is left as it
// was and -1 comes back.
int32_t brokerAcquire(const char* name, int32_t version, const void** suite) {
    StandInHost* h = host();
    if (!h || !name || !suite) return -1;
    const void* table = h->suiteTable(name, version);
    if (!table) return -1;
    *suite = table;
    h->counters.suitesAcquired.fetch_add(1);
    return 0;
}

// Counts a release for any name and version that suiteTable knows, whether or not it was acquired
// before; the tests compare this count with suitesAcquired.
int32_t brokerRelease(const char* name, int32_t version) {
    StandInHost* h = host();
    if (!h || !h->suiteTable(name, version)) return -1;
    h->counters.suitesReleased.fetch_add(1);
    return 0;
}

// The broker table is offered only where the configuration turns the broker on; otherwise the
// module sees no broker at all.
const void* utilityBroker() {
    StandInHost* h = host();
    return h && h->suiteConfig.broker ? h->brokerTable() : nullptr;
}

int32_t frameBufferPixelFormat(void* frame, uint32_t* format) {
    if (!frame || !format) return -1;
    // The format is four bytes at a fixed offset into the frame's memory; memcpy reads them
    // whatever that offset's alignment.
    std::memcpy(format, static_cast<uint8_t*>(frame) + layout::kFrameFormat, 4);
    return 0;
}

int32_t appInfoValue(int32_t selector, uint32_t* value) {
    const SuiteConfig* c = config();
    if (!c || !value) return -1;
    // Counted before the selector is checked, so a question with an unknown selector is counted
    // too, though it fails.
    host()->counters.appInfoQuestions.fetch_add(1);
    if (selector == 0)
        *value = c->hostKind;
    else if (selector == 1)
        *value = c->appVersion;
    else
        return -1;
    return 0;
}

int32_t timeTicksPerSecond(int64_t* ticks) {
    const SuiteConfig* c = config();
    if (!c || !ticks) return -1;
    *ticks = c->ticksPerSecond;
    return 0;
}

// Gives back a text that segNodeProperty allocated with malloc; textsFreed is set against
// textsGiven to find texts the module kept.
int32_t memoryFreeText(char* text) {
    if (!text) return -1;
    host()->counters.textsFreed.fetch_add(1);
    std::free(text);
    return 0;
}

int32_t timelineCurrentPosition(uint32_t) {
    const SuiteConfig* c = config();
    return c ? c->currentPosition : 0;
}

// Renders the sequence at a position the way the host does for a plug-in's request: the frame is made
// on a render thread of the host (the clip's render calls the filter there) and handed back as a frame
// buffer the caller disposes.
int32_t timelineRender(uint32_t, int32_t position, void** frameOut, const int32_t*, const uint32_t*, int32_t,
                       int32_t, int32_t, uint8_t) {
    StandInHost* h = host();
    if (!h || !frameOut) return -1;
    // Every request is counted, including one made when no render callback is set, which then
    // fails with a null frame.
    h->counters.timelineRenders.fetch_add(1);
    *frameOut = h->suiteConfig.timelineRender ? h->suiteConfig.timelineRender(position) : nullptr;
    return *frameOut ? 0 : -1;
}

int32_t sequenceFrameRect(uint32_t, int32_t* rect) {
    const SuiteConfig* c = config();
    if (!c || !rect) return -1;
    std::memcpy(rect, c->sequenceRect, sizeof c->sequenceRect);
    return 0;
}

int32_t sequenceRenderValues(uint32_t, int32_t* value1, int32_t* value2) {
    const SuiteConfig* c = config();
    if (!c || !value1 || !value2) return -1;
    *value1 = c->renderValues[0];
    *value2 = c->renderValues[1];
    return 0;
}

int32_t timelineTimeScale(uint32_t, uint32_t* scale, void*) {
    const SuiteConfig* c = config();
    if (!c || !scale) return -1;
    *scale = c->timelineScale;
    return 0;
}

// There is one segment list, so every acquisition hands out the same id 1; each one is counted for
// balancing against segReleaseSegments.
int32_t segAcquireSegments(uint32_t, int32_t* segments) {
    if (!config() || !segments) return -1;
    *segments = kSegmentsId;
    host()->counters.segmentsAcquired.fetch_add(1);
    return 0;
}

int32_t segReleaseSegments(int32_t segments) {
    if (segments != kSegmentsId) return -1;
    host()->counters.segmentsReleased.fetch_add(1);
    return 0;
}

int32_t segCount(int32_t segments, int32_t* count) {
    const SuiteConfig* c = config();
    if (!c || segments != kSegmentsId || !count) return -1;
    *count = int32_t(c->segments.size());
    return 0;
}

// start, end, offset and hash are each optional; only an index from 0 to the segment count minus 1
// is accepted.
int32_t segDetails(int32_t segments, int32_t index, int64_t* start, int64_t* end, int64_t* offset,
                   void* hash) {
    const SuiteConfig* c = config();
    if (!c || segments != kSegmentsId || index < 0 || index >= int32_t(c->segments.size())) return -1;
    const TimelineSegment& s = c->segments[size_t(index)];
    if (start) *start = s.startTicks;
    if (end) *end = s.endTicks;
    if (offset) *offset = s.offsetTicks;
    // The hash names the segment's node.
    if (hash) {
        // The hash is zeroed to its full size, then starts with the segment's node index;
        // segAcquireNode reads that index back and adds 1. For example, node index 2 gives a hash
        // that yields node id 3.
        std::memset(hash, 0, layout::kSegmentHashBytes);
        std::memcpy(hash, &s.node, sizeof s.node);
    }
    return 0;
}

int32_t segAcquireNode(int32_t segments, const void* hash, int32_t* node) {
    if (segments != kSegmentsId || !hash || !node) return -1;
    int32_t index;
    std::memcpy(&index, hash, sizeof index);
    // The index from the hash is checked through its id, so a hash naming no node acquires nothing
    // and counts nothing.
    if (!nodeOf(index + 1)) return -1;
    *node = index + 1;
    host()->counters.nodesAcquired.fetch_add(1);
    return 0;
}

// Any valid node id is accepted and counted, so a release balances an acquisition from
// segAcquireNode or segAcquireInput.
int32_t segReleaseNode(int32_t node) {
    if (!nodeOf(node)) return -1;
    host()->counters.nodesReleased.fetch_add(1);
    return 0;
}

int32_t segNodeInfo(int32_t node, char* type, void* hash, int32_t* flags) {
    const SegmentNode* n = nodeOf(node);
    if (!n || !type) return -1;
    // The type is cut to 255 bytes and given a terminating zero, so the caller's buffer needs 256
    // bytes.
    const size_t length = std::min<size_t>(n->type.size(), 255);
    std::memcpy(type, n->type.data(), length);
    type[length] = 0;
    // This host keeps no hash or flags for a node: both come back as zero.
    if (hash) std::memset(hash, 0, layout::kSegmentHashBytes);
    if (flags) *flags = 0;
    return 0;
}

int32_t segInputCount(int32_t node, int32_t* count) {
    const SegmentNode* n = nodeOf(node);
    if (!n || !count) return -1;
    *count = int32_t(n->inputs.size());
    return 0;
}

int32_t segAcquireInput(int32_t node, int32_t index, int64_t* offset, int32_t* input) {
    const SegmentNode* n = nodeOf(node);
    if (!n || index < 0 || index >= int32_t(n->inputs.size()) || !input) return -1;
    const SegmentNode::Input& in = n->inputs[size_t(index)];
    // An input's node index is stored 0-based, like a segment's, and becomes an id by adding 1; an
    // input that names no node fails before anything is written or counted.
    if (!nodeOf(in.node + 1)) return -1;
    if (offset) *offset = in.offsetTicks;
    *input = in.node + 1;
    host()->counters.nodesAcquired.fetch_add(1);
    return 0;
}

// The first property whose key equals name wins. Its value is copied into malloc'd memory that the
// caller gives back through memoryFreeText.
int32_t segNodeProperty(int32_t node, const char* name, char** text) {
    const SegmentNode* n = nodeOf(node);
    if (!n || !name || !text) return -1;
    for (const auto& [key, value] : n->properties) {
        if (key != name) continue;
        char* copy = static_cast<char*>(std::malloc(value.size() + 1));
        // No memory for the copy: no text, as for a name the node does not have.
        if (!copy) return -1;
        std::memcpy(copy, value.c_str(), value.size() + 1);
        *text = copy;
        host()->counters.textsGiven.fetch_add(1);
        return 0;
    }
    return -1;
}

} // namespace

void installSuites(StandInHost&, uint8_t* utilityTable, uint8_t* timelineTable,
                   std::unique_ptr<uint8_t[]>& broker, std::unique_ptr<uint8_t[]> (&suites)[kSuiteCount]) {
    // The broker table and each suite table start zero-filled, so any slot not set here holds
    // null. The suites' order must match kSuites, since suiteTable hands out suiteTables_ by the
    // same index.
    broker.reset(new uint8_t[layout::kBrokerBytes]());
    layout::putSlot(broker.get(), layout::kBrokerAcquire, &brokerAcquire);
    layout::putSlot(broker.get(), layout::kBrokerRelease, &brokerRelease);
    layout::putSlot(utilityTable, layout::kUtilSuiteBroker, &utilityBroker);
    layout::putSlot(timelineTable, layout::kTimelineTimeScale, &timelineTimeScale);
    layout::putSlot(timelineTable, layout::kTimelineCurrentPosition, &timelineCurrentPosition);
    layout::putSlot(timelineTable, layout::kTimelineRender, &timelineRender);
    // All six tables are allocated before any slot is written, because suites[5] takes two slots
    // and suites[4] takes ten.
    for (auto& table : suites) table.reset(new uint8_t[layout::kSuiteTableBytes]());
    layout::putSlot(suites[0].get(), layout::kFrameBufferPixelFormat, &frameBufferPixelFormat);
    layout::putSlot(suites[1].get(), layout::kAppInfoValue, &appInfoValue);
    layout::putSlot(suites[2].get(), layout::kTimeTicksPerSecond, &timeTicksPerSecond);
    layout::putSlot(suites[3].get(), layout::kMemoryFreeText, &memoryFreeText);
    uint8_t* seg = suites[4].get();
    layout::putSlot(seg, layout::kSegAcquireSegments, &segAcquireSegments);
    layout::putSlot(seg, layout::kSegReleaseSegments, &segReleaseSegments);
    layout::putSlot(seg, layout::kSegCount, &segCount);
    layout::putSlot(seg, layout::kSegDetails, &segDetails);
    layout::putSlot(seg, layout::kSegAcquireNode, &segAcquireNode);
    layout::putSlot(seg, layout::kSegReleaseNode, &segReleaseNode);
    layout::putSlot(seg, layout::kSegNodeInfo, &segNodeInfo);
    layout::putSlot(seg, layout::kSegInputCount, &segInputCount);
    layout::putSlot(seg, layout::kSegAcquireInput, &segAcquireInput);
    layout::putSlot(seg, layout::kSegNodeProperty, &segNodeProperty);
    layout::putSlot(suites[5].get(), layout::kSequenceFrameRect, &sequenceFrameRect);
    layout::putSlot(suites[5].get(), layout::kSequenceRenderValues, &sequenceRenderValues);
}

// Returns the table for the first entry whose name and version match, unless a test listed that
// name as missing, in which case the suite is reported as not there.
const void* StandInHost::suiteTable(const char* name, int32_t version) {
    for (int i = 0; i < kSuiteCount; ++i)
        if (std::strcmp(name, kSuites[i].name) == 0 && version == kSuites[i].version &&
            // Asked by the module, where nothing may be thrown: the name becomes a string (memory) only
            // where a test took suites away.
            (suiteConfig.missing.empty() || !suiteConfig.missing.count(name)))
            return suiteTables_[i].get();
    return nullptr;
}

} // namespace zhost
