// The binding of one side-panel control to one settings field: the control compares itself with, and a
// reset restores, the field's current value, read as an int (an enumeration as its numeric value).
#pragma once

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
