// Process-wide objects created on first use and destroyed at unload in decreasing order value, so that
// late ones (the allocator's locks, the worker threads) outlive the early ones they serve.
//
// Every record is constant-initialised: it is set up before any dynamic initialiser runs, whatever the
// order of the translation units, and reading one never depends on static construction order.
#pragma once

#include <atomic>
#include <cstdint>

class BaseZIStatic {
public:
    enum State : int32_t { kNotCreated = 0, kCreated = 1, kDestroyed = 2 };

    constexpr BaseZIStatic() = default;
    constexpr BaseZIStatic(int32_t order, uint64_t id) : order_(order), id_(id) {}
    BaseZIStatic(const BaseZIStatic&) = delete;
    BaseZIStatic& operator=(const BaseZIStatic&) = delete;

    // Sets up a record that was declared without an order (0 means never set up).
    void setUp(int32_t order, uint64_t id) {
        order_ = order;
        id_ = id;
    }

    int32_t state() const { return state_.load(std::memory_order_acquire); }
    int32_t order() const { return order_; }
    uint64_t id() const { return id_; }

protected:
    ~BaseZIStatic() = default; // records live for the whole process
    virtual void create() = 0;
    virtual void destroy() = 0;

private:
    friend class ZIStaticManager;
    std::atomic<int32_t> state_{kNotCreated};
    int32_t order_ = 0;
    uint64_t id_ = 0;
};

class ZIStaticManager {
public:
    static constexpr int64_t kMaxStatics = 64;

    // Run by the first static initialiser of the system's own code; registers destroyAll for exit.
    static void init();
    static void ensureCreated(BaseZIStatic& s);
    static void destroyAll();
    static bool orderLess(const BaseZIStatic* a, const BaseZIStatic* b) { return a->order() < b->order(); }
    // Statics created so far (for diagnostics and tests).
    static int64_t createdCount();
};

template <class T>
class ZIStatic final : public BaseZIStatic {
public:
    constexpr ZIStatic() = default;
    constexpr ZIStatic(int32_t order, uint64_t id) : BaseZIStatic(order, id) {}

    T* get() {
        if (state() != kCreated) ZIStaticManager::ensureCreated(*this);
        return object_;
    }
    T* operator->() { return get(); }
    T& operator*() { return *get(); }

private:
    // Created with the C++ heap, never through Malloc: the allocator's own locks are ZIStatics.
    void create() override { object_ = new T(); }
    void destroy() override {
        delete object_;
        object_ = nullptr;
    }

    T* object_ = nullptr;
};
