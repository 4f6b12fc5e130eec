// A stand-in video host: loads the plug-in module, owns what a host owns (memory handles, the per-call
// video record and the function tables, frame buffers, the main window) and calls the module's entry
// the way a video editor does. Used by the tests and by the command-line host.
//
// One StandInHost exists per process at a time: the function tables the module calls are plain C
// functions, so they reach the host through a process-wide pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zhost {

// Pixel formats a host offers, as the four-character codes travel (first character lowest byte).
enum class PixelFormat : uint32_t {
    Bgra8 = 0x61726762,     // 'bgra'
    Bgra16 = 0x61726742,    // 'Bgra'
    BgraFloat = 0x61724742, // 'BGra'
    Unset = 0x66646162,     // 'badf'
};
int bytesPerSample(PixelFormat format);

// The module as the host sees it: a loaded shared object with one entry.
class PluginModule {
public:
    using Entry = int32_t (*)(int32_t selector, void* videoHandle);

    PluginModule() = default;
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    // dlopen and resolve the entry; false with error() set otherwise.
    bool load(const std::filesystem::path& path);
    // An entry linked into this process instead of a loaded module.
    void attach(Entry entry) {
        unload();
        entry_ = entry;
    }
    void unload();
    bool loaded() const { return entry_ != nullptr; }
    const std::string& error() const { return error_; }
    Entry entry() const { return entry_; }

private:
    void* library_ = nullptr;
    Entry entry_ = nullptr;
    std::string error_;
};

// The plug-in description the module carries in its ".pipl" section, read from the file without
// loading it. Empty when the file is not a 64-bit little-endian ELF object or has no such section.
std::optional<std::vector<uint8_t>> readPluginDescription(const std::filesystem::path& modulePath);
// The same over bytes already in memory (bounded: any input answers, none is trusted).
std::optional<std::vector<uint8_t>> findElfSection(const uint8_t* data, std::size_t size, const char* name);

// A host frame buffer: bottom-up rows of blue, green, red and alpha samples. The handle the module
// receives points to the host's frame record, which keeps the bounds, the stride, the first byte of the
// rows and the buffer's memory.
class FrameBuffer {
public:
    // rowPadding extra bytes at the end of every row (strides need not be the packed width).
    FrameBuffer(int32_t width, int32_t height, PixelFormat format, int32_t rowPadding = 0);
    // One field of an interlaced frame as hosts before version 10 hand it out: every other row of
    // `frame` (stride twice the frame's), its rows starting `rowOffset` (0 or 1) frame rows in; the
    // record's memory is the frame's. The frame must outlive the field.
    FrameBuffer(FrameBuffer& frame, int32_t rowOffset);
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    void* handle() { return record_.get(); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t stride() const { return stride_; }
    PixelFormat format() const { return format_; }
    uint8_t* pixels() { return first_; }
    const uint8_t* pixels() const { return first_; }
    // For a field, the bytes from its first row to the end of its last (the other field's in between).
    std::size_t byteSize() const {
        if (!frame_) return pixels_.size();
        return height_ > 0 ? std::size_t(height_ - 1) * std::size_t(stride_) + std::size_t(frame_->stride())
                           : 0;
    }
    // The first byte of image row y (row 0 is the top of the picture, the last row in memory).
    uint8_t* row(int32_t y) { return first_ + std::size_t(height_ - 1 - y) * std::size_t(stride_); }
    const uint8_t* row(int32_t y) const {
        return first_ + std::size_t(height_ - 1 - y) * std::size_t(stride_);
    }
    // Every byte of the buffer's rows (a field's only).
    void fill(uint8_t byte);

    // The interlaced frame this field belongs to (null for a whole buffer), and where its rows start.
    FrameBuffer* frame() const { return frame_; }
    int32_t rowOffset() const { return rowOffset_; }

private:
    void writeRecord(void* memory);

    int32_t width_, height_, stride_;
    PixelFormat format_;
    std::vector<uint8_t> pixels_;
    uint8_t* first_;
    FrameBuffer* frame_ = nullptr;
    int32_t rowOffset_ = 0;
    std::unique_ptr<uint8_t[]> record_;
};

// The packed per-call video record and the handle to it that the module receives.
class VideoRecord {
public:
    VideoRecord();
    VideoRecord(const VideoRecord&) = delete;
    VideoRecord& operator=(const VideoRecord&) = delete;

    // What xFilter receives: a pointer to the pointer to the record.
    void* handle() { return &recordPointer_; }
    uint8_t* bytes() { return bytes_.get(); }

    template <class T> T get(std::size_t offset) const {
        T v;
        std::memcpy(&v, bytes_.get() + offset, sizeof v);
        return v;
    }
    template <class T> void set(std::size_t offset, T v) { std::memcpy(bytes_.get() + offset, &v, sizeof v); }

    void** settingsHandle() const;
    void** instanceHandle() const;
    void setFrames(FrameBuffer* source, FrameBuffer* destination);
    void setHostVersion(int16_t version);
    void setPixelFormatIndex(int32_t index);
    uint32_t pixelFormatOut() const;
    // The frame duration in host time units (third integer of the time-base record).
    void setFrameDuration(int32_t duration);
    // The whole time-base record: ticks per second and the frame duration.
    void setTimeBase(int32_t ticksPerSecond, int32_t frameDuration);

private:
    std::unique_ptr<uint8_t[]> bytes_;
    void* recordPointer_;
    int32_t timeBase_[3] = {};
};

// The host's timeline as its video segment suite shows it: segments in time order, each with the node
// tree that renders it. Node indices refer to SuiteConfig::nodes.
struct SegmentNode {
    std::string type; // "RenderableNodeClipImpl", "RenderableNodeTransitionImpl", or anything else
    struct Input {
        int64_t offsetTicks;
        int32_t node;
    };
    std::vector<Input> inputs;
    std::vector<std::pair<std::string, std::string>> properties; // name, text
};
struct TimelineSegment {
    int64_t startTicks, endTicks, offsetTicks;
    int32_t node;
};

// What the host offers through its suite broker.
// Suites the broker offers.
inline constexpr int kSuiteCount = 6;

struct SuiteConfig {
    bool broker = true;             // false: the utility table answers null for the broker
    std::set<std::string> missing;  // suite names the broker refuses
    uint32_t hostKind = 0x5050726F; // the editor's host kind
    uint32_t appVersion = 9;
    int64_t ticksPerSecond = 254016000000LL;
    uint32_t timelineScale = 25000; // timeline units per second
    std::vector<TimelineSegment> segments;
    std::vector<SegmentNode> nodes;
    // The timeline's current-time position (timeline function +88).
    int32_t currentPosition = 0;
    // What the sequence info suite tells: the frame rectangle and two values for the render call.
    int32_t sequenceRect[4] = {0, 0, 0, 0};
    int32_t renderValues[2] = {1, 1};
    // Renders the sequence at a timeline position for timeline function +112 and returns the frame
    // buffer's handle (null: nothing rendered). HostClip::serveTimelineRenders installs one.
    std::function<void*(int32_t position)> timelineRender;
};

// What the host counted of the module's calls into it.
struct HostCounters {
    std::atomic<int64_t> mainWindowCalls{0};
    std::atomic<int64_t> allocations{0}; // blocks handed out by the allocate slot
    std::atomic<int64_t> frees{0};
    std::atomic<int64_t> handlesMade{0};
    std::atomic<int64_t> handlesDisposed{0};
    std::atomic<int64_t> suitesAcquired{0};
    std::atomic<int64_t> suitesReleased{0};
    std::atomic<int64_t> segmentsAcquired{0};
    std::atomic<int64_t> segmentsReleased{0};
    std::atomic<int64_t> nodesAcquired{0};
    std::atomic<int64_t> nodesReleased{0};
    std::atomic<int64_t> textsGiven{0};
    std::atomic<int64_t> textsFreed{0};
    std::atomic<int64_t> appInfoQuestions{0};
    std::atomic<int64_t> timelineRenders{0};
};

class StandInHost {
public:
    // The host's main window value (any non-null token stands for a window).
    static inline void* const kMainWindow = reinterpret_cast<void*>(uintptr_t{0x5A00F00D});
    // Fresh host memory holds this byte, as uninitialised memory might.
    static constexpr uint8_t kFreshMemoryByte = 0xCD;

    StandInHost();
    ~StandInHost();
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;

    static StandInHost* current();

    // A video record that points to this host's function tables.
    std::unique_ptr<VideoRecord> newVideoRecord();

    // Calls the entry; the host's side of every selector call.
    int32_t call(PluginModule& module, int32_t selector, VideoRecord& record);

    // The main window answers: `nullAnswers` nulls first, then kMainWindow.
    void answerNullMainWindow(int64_t nullAnswers) { nullWindowAnswers_ = nullAnswers; }
    // The next `count` handle requests are refused.
    void refuseHandles(int64_t count) { refusedHandles_ = count; }

    // Host memory: a handle is the address of the host's master pointer to the block.
    void** newHandle(std::size_t bytes);
    void disposeHandle(void** handle);
    std::size_t handleSize(void** handle) const;
    int64_t liveHandles() const;
    void* allocate(std::size_t bytes);
    void release(void* block);

    HostCounters counters;
    // Runs on the module's thread when it gives a handle back through the memory table, before the handle
    // goes (tests: what a host may do meanwhile on its other threads). Set while no module call runs.
    std::function<void(void** handle)> beforeModuleDisposesHandle;
    // Set before the calls that use it; read by the suites on the module's calling threads.
    SuiteConfig suiteConfig;
    const uint8_t* suites() const { return suites_.get(); }

    // Internal: the suite tables by name (null when not offered), and the node behind an id.
    const void* suiteTable(const char* name, int32_t version);
    const uint8_t* brokerTable() const { return broker_.get(); }

    // Internal: the main-window slot's answer.
    void* mainWindowAnswer();

private:
    std::unique_ptr<uint8_t[]> suites_;
    std::unique_ptr<uint8_t[]> tables_[5];
    std::unique_ptr<uint8_t[]> broker_;
    // frame buffer, app info, time, memory, video segment, sequence info
    std::unique_ptr<uint8_t[]> suiteTables_[kSuiteCount];
    std::atomic<int64_t> nullWindowAnswers_{0};
    std::atomic<int64_t> refusedHandles_{0};
    mutable std::mutex handleLock_;
    struct Handle {
        void* block;
        std::size_t size;
    };
    std::vector<std::pair<void**, Handle>> handles_;
};

} // namespace zhost
