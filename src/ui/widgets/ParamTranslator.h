// The binding of one side-panel control to one settings field: the control compares itself with, and a
// reset restores, the field's current value, read as an int (an enumeration as its numeric value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

class BaseParamTranslator {
public:
    virtual int value() = 0;
    virtual ~BaseParamTranslator() = default;
};

// Holds a pointer to the field, which must outlive the translator. A null field reads as 0.
template <class T> class ParamTranslator : public BaseParamTranslator {
public:
    explicit ParamTranslator(T* field) : field_(field) {}

    int value() override {
        if (!field_) return 0;
        if constexpr (std::is_same_v<T, bool>)
            return *field_ ? 1 : 0;
        else
            return static_cast<int>(*field_);
    }

    T* field() const { return field_; }

private:
    T* field_;
};

// A switch's field: a bool, or a byte flag of a settings record (any non-zero byte is on). Settings
// records keep their switches in bytes; reading one through a bool would be undefined for a byte that
// holds neither 0 nor 1.
class FlagRef {
public:
    FlagRef() = default;
    FlagRef(std::nullptr_t) {}
    FlagRef(bool* field) : bool_(field) {}
    FlagRef(uint8_t* field) : byte_(field) {}

    explicit operator bool() const { return bool_ || byte_; }
    bool value() const { return bool_ ? *bool_ : byte_ ? *byte_ != 0 : false; }

private:
    bool* bool_ = nullptr;
    uint8_t* byte_ = nullptr;
};

// A translator over a switch's field: 1 when on, else 0.
class FlagTranslator : public BaseParamTranslator {
public:
    explicit FlagTranslator(FlagRef field) : field_(field) {}
    int value() override { return field_.value() ? 1 : 0; }

private:
    FlagRef field_;
};
