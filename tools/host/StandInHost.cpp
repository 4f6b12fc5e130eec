/*
 * Stands in for the host application of a filter module loaded as a shared library. PluginModule
 * opens the library and resolves its xFilter entry, and call() passes a selector and a
 * VideoRecord's handle to that entry. StandInHost fills five zeroed function tables with C entry
 * points: memory, window and frame functions here, utility and timeline functions from
 * installSuites. It builds a suites record pointing at those tables, and newVideoRecord hands that
 * record to every VideoRecord. The C entry points reach the host through one process-wide pointer;
 * the handles made for the module are kept in a mutex-guarded list. readPluginDescription copies
 * the .pipl section out of an ELF64 module file.
 */
#include "StandInHost.h"

#include <dlfcn.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>

#include "HostLayout.h"
#include "OpenToRead.h"

namespace zhost {

// HostSuites.cpp: the broker, the suites and the timeline functions.
void installSuites(StandInHost& host, uint8_t* utilityTable, uint8_t* timelineTable,
                   std::unique_ptr<uint8_t[]>& broker, std::unique_ptr<uint8_t[]> (&suites)[kSuiteCount]);

namespace {

// Each StandInHost constructor stores itself here, so the host built last is the one the module's
// calls reach, until its destructor clears it.
std::atomic<StandInHost*> gCurrentHost{nullptr};

// Goes through memcpy, so a record offset need not be aligned for T.
template <class T> T readAt(const uint8_t* base, std::size_t offset) {
    T v;
    std::memcpy(&v, base + offset, sizeof v);
    return v;
}
template <class T> void writeAt(uint8_t* base, std::size_t offset, T v) {
    std::memcpy(base + offset, &v, sizeof v);
}

// ---- The function tables' C entry points; each reaches the host through the process-wide pointer ----

// Without a host (the module freeing late, after the host went) the C heap stands in.
void* memAllocate(std::size_t bytes) {
    StandInHost* host = StandInHost::current();
    return host ? host->allocate(bytes) : std::malloc(bytes);
}
void memFree(void* block) {
    if (StandInHost* host = StandInHost::current())
        host->release(block);
    else
        std::free(block);
}
void** memNewHandle(std::size_t bytes) {
    StandInHost* host = StandInHost::current();
    return host ? host->newHandle(bytes) : nullptr;
}
// Without a host the handle is left as it is. The hook runs before disposeHandle frees the block,
// so it can still read what the module put there.
void memDisposeHandle(void** handle) {
    StandInHost* host = StandInHost::current();
    if (!host) return;
    if (host->beforeModuleDisposesHandle) host->beforeModuleDisposesHandle(handle);
    host->disposeHandle(handle);
}
void* winMainWindow() {
    StandInHost* host = StandInHost::current();
    return host ? host->mainWindowAnswer() : nullptr;
}

// Answers kFrameFirstByte, not the start of the memory. For a field view that is the field's first
// row, one parent row in for the odd field.
void* framePixels(void* frame) {
    return frame ? readAt<void*>(static_cast<uint8_t*>(frame), layout::kFrameFirstByte) : nullptr;
}
void frameBounds(void* frame, int32_t* bounds) {
    if (!frame || !bounds) return;
    // Copies the four int32 values writeRecord put there, {0, 0, width, height}.
    std::memcpy(bounds, static_cast<uint8_t*>(frame) + layout::kFrameLeft, 4 * sizeof(int32_t));
}
int32_t frameStride(void* frame) {
    return frame ? readAt<int32_t>(static_cast<uint8_t*>(frame), layout::kFrameStrideBytes) : 0;
}
void frameDispose(void*) {} // frame buffers belong to their FrameBuffer objects

} // namespace

// FrameBuffer's stride is width * 4 samples * this, plus padding. For example, 100 pixels of
// Bgra16 with 8 bytes of padding give 100*4*2+8 = 808 bytes.
int bytesPerSample(PixelFormat format) {
    switch (format) {
    case PixelFormat::Bgra16:
        return 2;
    case PixelFormat::BgraFloat:
        return 4;
    default:
        return 1;
    }
}

// ---- PluginModule ----

PluginModule::~PluginModule() {
    unload();
}

// Any module loaded before is closed first. RTLD_NOW resolves every symbol at load, so a missing
// one fails here rather than in a later call. A library without xFilter is closed again before
// returning false.
bool PluginModule::load(const std::filesystem::path& path) {
    unload();
    library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* why = dlerror();
        error_ = why ? why : "cannot load the module";
        return false;
    }
    entry_ = reinterpret_cast<Entry>(dlsym(library_, "xFilter"));
    if (!entry_) {
        error_ = "the module has no xFilter entry";
        unload();
        return false;
    }
    return true;
}

// The entry is cleared before dlclose, so no pointer into unmapped code is left behind.
void PluginModule::unload() {
    entry_ = nullptr;
    if (library_) dlclose(library_);
    library_ = nullptr;
}

// ---- The plug-in description in the module file ----

std::optional<std::vector<uint8_t>> findElfSection(const uint8_t* data, std::size_t size, const char* name) {
    // ELF64 little-endian: the section headers and the section-name table, every offset bounded.
    if (!data || size < 64 ||
        std::memcmp(data,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        data[4] != 2 || data[5] != 1)
        return std::nullopt;
    // These are the standard ELF64 header fields: section header offset, entry size, entry count
    // and the index of the section-name table.
    const auto shoff = readAt<uint64_t>(data, 0x28);
    const auto shentsize = readAt<uint16_t>(data, 0x3A);
    const auto shnum = readAt<uint16_t>(data, 0x3C);
    const auto shstrndx = readAt<uint16_t>(data, 0x3E);
    // shoff > size is tested first so that size - shoff cannot wrap, and the product is taken in
    // 64 bits. Each header must be at least 64 bytes, so the reads at 0x18 and 0x20 stay inside
    // it.
    if (shentsize < 64 || shstrndx >= shnum || shoff > size || uint64_t(shnum) * shentsize > size - shoff)
        return std::nullopt;
    auto header = [&](uint16_t i) { return data + shoff + uint64_t(i) * shentsize; };
    const uint8_t* names = header(shstrndx);
    const auto namesOffset = readAt<uint64_t>(names, 0x18);
    const auto namesSize = readAt<uint64_t>(names, 0x20);
    // The name table must also lie wholly inside the file before any name in it is read.
    if (namesOffset > size || namesSize > size - namesOffset) return std::nullopt;
    const std::size_t nameLength = std::strlen(name);
    for (uint16_t i = 0; i < shnum; ++i) {
        const uint8_t* h = header(i);
        const auto nameAt = readAt<uint32_t>(h, 0);
        const auto type = readAt<uint32_t>(h, 4);
        const auto offset = readAt<uint64_t>(h, 0x18);
        const auto length = readAt<uint64_t>(h, 0x20);
        // Leaves room for the name and its terminator. With namesSize 100 and nameAt 95, ".pipl"
        // needs 6 bytes but only 5 remain, so the entry is skipped.
        if (nameAt >= namesSize || namesSize - nameAt <= nameLength) continue;
        const char* sectionName = reinterpret_cast<const char*>(data + namesOffset + nameAt);
        // Comparing the terminator too means only an exact match counts: ".piplx" does not.
        if (std::memcmp(sectionName, name, nameLength + 1) != 0) continue;
        // The first section with the name decides. A bad one ends the search with nothing instead
        // of looking on.
        if (type == 8 /* no bits in the file */ || offset > size || length > size - offset)
            return std::nullopt;
        return std::vector<uint8_t>(data + offset, data + offset + length);
    }
    return std::nullopt;
}

// The whole module file is read into memory; the descriptor is opened close-on-exec.
std::optional<std::vector<uint8_t>> readPluginDescription(const std::filesystem::path& modulePath) {
    const std::optional<std::vector<uint8_t>> file = readFileBytes(modulePath, O_CLOEXEC);
    if (!file) return std::nullopt;
    return findElfSection(file->data(), file->size(), ".pipl");
}

// ---- FrameBuffer ----

FrameBuffer::FrameBuffer(int32_t width, int32_t height, PixelFormat format, int32_t rowPadding)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      stride_(width_ * 4 * bytesPerSample(format) + std::max(rowPadding, 0)), format_(format),
      pixels_(std::size_t(stride_) * std::size_t(height_)), first_(pixels_.data()),
      record_(new uint8_t[layout::kFrameRecordBytes]()) {
    // For a frame of its own, the record's memory pointer and first-byte pointer are both the
    // start of pixels_.
    writeRecord(pixels_.data());
}

// A field view of FRAME: half its rows (rounded down), with twice its stride, so each row step
// skips the other field. Any nonzero rowOffset selects the odd field. For example, 1080 rows of
// stride 7680 give 540 rows of stride 15360, starting 7680 bytes in. The view owns no pixels and
// must not outlive FRAME.
FrameBuffer::FrameBuffer(FrameBuffer& frame, int32_t rowOffset)
    : width_(frame.width()), height_(frame.height() / 2), stride_(2 * frame.stride()),
      format_(frame.format()), first_(frame.pixels() + (rowOffset == 0 ? 0 : frame.stride())), frame_(&frame),
      rowOffset_(rowOffset == 0 ? 0 : 1), record_(new uint8_t[layout::kFrameRecordBytes]()) {
    writeRecord(frame.pixels());
}

// kFrameOwner holds this, so a record handle leads back to its FrameBuffer.
void FrameBuffer::writeRecord(void* memory) {
    uint8_t* r = record_.get();
    const int32_t bounds[4] = {0, 0, width_, height_};
    std::memcpy(r + layout::kFrameLeft, bounds, sizeof bounds);
    writeAt(r, layout::kFrameStrideBytes, stride_);
    writeAt(r, layout::kFrameFormat, static_cast<uint32_t>(format_));
    writeAt(r, layout::kFrameFirstByte, static_cast<void*>(first_));
    writeAt(r, layout::kFramePixelPointer, memory);
    writeAt(r, layout::kFrameOwner, static_cast<void*>(this));
}

void FrameBuffer::fill(uint8_t byte) {
    if (!frame_) {
        std::memset(pixels_.data(), byte, pixels_.size());
        return;
    }
    // A field writes one parent row per row, the parent's stride in bytes and not stride_, which
    // spans two rows.
    for (int32_t y = 0; y < height_; ++y) std::memset(row(y), byte, std::size_t(frame_->stride()));
}

// ---- VideoRecord ----

VideoRecord::VideoRecord() : bytes_(new uint8_t[layout::kVideoRecordBytes]()), recordPointer_(bytes_.get()) {}

void** VideoRecord::settingsHandle() const {
    return get<void**>(layout::kSettingsHandle);
}
void** VideoRecord::instanceHandle() const {
    return get<void**>(layout::kInstanceHandle);
}

void VideoRecord::setFrames(FrameBuffer* source, FrameBuffer* destination) {
    set<void*>(layout::kSourceFrame, source ? source->handle() : nullptr);
    set<void*>(layout::kDestinationFrame, destination ? destination->handle() : nullptr);
}

void VideoRecord::setHostVersion(int16_t version) {
    set(layout::kHostVersion, version);
}
void VideoRecord::setPixelFormatIndex(int32_t index) {
    set(layout::kPixelFormatIndex, index);
}
uint32_t VideoRecord::pixelFormatOut() const {
    return get<uint32_t>(layout::kPixelFormatOut);
}

// timeBase_ is an int32 array indexed by byte offset / 4. setFrameDuration points kTimeBase at it
// again on each change.
void VideoRecord::setTimeBase(int32_t ticksPerSecond, int32_t frameDuration) {
    timeBase_[layout::kTimeBaseTicksPerSecond / 4] = ticksPerSecond;
    setFrameDuration(frameDuration);
}

void VideoRecord::setFrameDuration(int32_t duration) {
    timeBase_[layout::kTimeBaseFrameDuration / 4] = duration;
    set<void*>(layout::kTimeBase, timeBase_);
}

// ---- StandInHost ----

StandInHost::StandInHost() : suites_(new uint8_t[layout::kSuitesBytes]()) {
    // Zeroed tables leave every slot not put here null.
    for (auto& table : tables_) table.reset(new uint8_t[layout::kFunctionTableBytes]());
    uint8_t* memory = tables_[0].get();
    layout::putSlot(memory, layout::kMemAllocate, &memAllocate);
    layout::putSlot(memory, layout::kMemFree, &memFree);
    layout::putSlot(memory, layout::kMemNewHandle, &memNewHandle);
    layout::putSlot(memory, layout::kMemDisposeHandle, &memDisposeHandle);
    layout::putSlot(tables_[1].get(), layout::kWinMainWindow, &winMainWindow);
    uint8_t* frames = tables_[2].get();
    layout::putSlot(frames, layout::kFramePixels, &framePixels);
    layout::putSlot(frames, layout::kFrameBounds, &frameBounds);
    layout::putSlot(frames, layout::kFrameStride, &frameStride);
    layout::putSlot(frames, layout::kFrameDispose, &frameDispose);
    installSuites(*this, tables_[3].get(), tables_[4].get(), broker_, suiteTables_);
    const std::size_t at[5] = {layout::kMemoryTable, layout::kWindowTable, layout::kFrameBufferTable,
                               layout::kUtilityTable, layout::kTimelineTable};
    // The suites record points to tables 0 to 4 in the order of at[]: memory, window, frame
    // buffer, utility, timeline.
    for (int i = 0; i < 5; ++i) writeAt<void*>(suites_.get(), at[i], tables_[i].get());
    gCurrentHost.store(this);
}

StandInHost::~StandInHost() {
    StandInHost* self = this;
    // Clears the pointer only when this host is the current one, so destroying an older host
    // leaves a newer one in place. The handles the module never disposed are freed here, and so
    // are their pointer cells.
    gCurrentHost.compare_exchange_strong(self, nullptr);
    std::lock_guard<std::mutex> guard(handleLock_);
    for (auto& [handle, h] : handles_) {
        std::free(h.block);
        delete handle;
    }
}

StandInHost* StandInHost::current() {
    return gCurrentHost.load();
}

std::unique_ptr<VideoRecord> StandInHost::newVideoRecord() {
    auto record = std::make_unique<VideoRecord>();
    // Every record points at this host's one suites record, which lives only as long as the host.
    record->set<const void*>(layout::kSuites, suites_.get());
    return record;
}

int32_t StandInHost::call(PluginModule& module, int32_t selector, VideoRecord& record) {
    return module.entry()(selector, record.handle());
}

// Each call is counted. While nullWindowAnswers_ is positive, a call takes one and answers null;
// the compare-exchange loop gives each concurrent caller its own. With 2 set, the first two calls
// get null and the third gets kMainWindow.
void* StandInHost::mainWindowAnswer() {
    counters.mainWindowCalls.fetch_add(1);
    int64_t nulls = nullWindowAnswers_.load();
    while (nulls > 0)
        if (nullWindowAnswers_.compare_exchange_weak(nulls, nulls - 1)) return nullptr;
    return kMainWindow;
}

// Refuses calls the same way while refusedHandles_ is positive.
void** StandInHost::newHandle(std::size_t bytes) {
    int64_t refused = refusedHandles_.load();
    while (refused > 0)
        if (refusedHandles_.compare_exchange_weak(refused, refused - 1)) return nullptr;
    // At least one byte, so a zero-byte request still gets its own block. Only the bytes asked for
    // are filled with kFreshMemoryByte.
    void* block = std::malloc(std::max<std::size_t>(bytes, 1));
    if (!block) return nullptr;
    std::memset(block, kFreshMemoryByte, bytes);
    // Asked by the module: a handle without the memory to keep it is a refused one, never an exception.
    void** handle = nullptr;
    // The handle cell and the list entry can each throw bad_alloc. Deleting a null handle does
    // nothing, so the catch serves both cases.
    try {
        handle = new void*(block);
        std::lock_guard<std::mutex> guard(handleLock_);
        handles_.push_back({handle, {block, bytes}});
    } catch (const std::bad_alloc&) {
        delete handle;
        std::free(block);
        return nullptr;
    }
    counters.handlesMade.fetch_add(1);
    return handle;
}

void StandInHost::disposeHandle(void** handle) {
    std::lock_guard<std::mutex> guard(handleLock_);
    auto it = std::find_if(handles_.begin(), handles_.end(), [&](auto& h) { return h.first == handle; });
    // A handle that is disposed twice is found only the first time, so its block is freed once.
    if (it == handles_.end()) return; // not ours, or disposed already
    std::free(it->second.block);
    delete it->first;
    handles_.erase(it);
    counters.handlesDisposed.fetch_add(1);
}

// The size the module asked for; 0 both for a zero-byte handle and for one the list does not hold.
std::size_t StandInHost::handleSize(void** handle) const {
    std::lock_guard<std::mutex> guard(handleLock_);
    for (auto& [h, info] : handles_)
        if (h == handle) return info.size;
    return 0;
}

int64_t StandInHost::liveHandles() const {
    std::lock_guard<std::mutex> guard(handleLock_);
    return int64_t(handles_.size());
}

void* StandInHost::allocate(std::size_t bytes) {
    counters.allocations.fetch_add(1);
    return std::malloc(bytes);
}

// A null block is neither counted nor freed.
void StandInHost::release(void* block) {
    if (!block) return;
    counters.frees.fetch_add(1);
    std::free(block);
}

} // namespace zhost
