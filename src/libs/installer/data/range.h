#pragma once

#include <QtGlobal>

#include <type_traits>

// A half-open byte span [start, end). Values read from a data block are untrusted, so the
// arithmetic wraps instead of overflowing; callers check the result against the file.
template <typename T>
class Range
{
    static_assert(std::is_integral<T>::value, "Range needs an integral type");
    using Unsigned = typename std::make_unsigned<T>::type;

public:
    Range() = default;

    static Range fromStartAndLength(T start, T length) { return Range(start, add(start, length)); }
    static Range fromStartAndEnd(T start, T end) { return Range(start, end); }

    T start() const { return m_start; }
    T end() const { return m_end; }
    T length() const { return T(Unsigned(m_end) - Unsigned(m_start)); }

    void move(T offset)
    {
        m_start = add(m_start, offset);
        m_end = add(m_end, offset);
    }
    Range moved(T offset) const
    {
        Range copy = *this;
        copy.move(offset);
        return copy;
    }

    // True when the span is not reversed and lies inside [lower, upper).
    bool isWithin(T lower, T upper) const
    {
        return m_start >= lower && m_end >= m_start && m_end <= upper;
    }

    bool operator==(const Range &other) const
    {
        return m_start == other.m_start && m_end == other.m_end;
    }
    bool operator!=(const Range &other) const { return !(*this == other); }

private:
    Range(T start, T end)
        : m_start(start)
        , m_end(end)
    {
    }
    static T add(T a, T b) { return T(Unsigned(a) + Unsigned(b)); }

    T m_start = 0;
    T m_end = 0;
};
