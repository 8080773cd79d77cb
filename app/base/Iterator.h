#pragma once

#include <iterator>
#include <list>
#include <optional>
#include <stdexcept>

// A forward walk over a std::list that can remove what it just returned. Holds a
// reference: the list must outlive the iterator, and nothing else may change the list
// during the walk (walk a copy, or hold the list owner's lock throughout).
template <typename T>
class Iterator {
public:
    explicit Iterator(std::list<T>& list) : m_list(list), m_position(list.begin()) {}

    bool hasNext() const { return m_position != m_list.end(); }

    // The element at the position, moving past it. Past the end it throws
    // std::runtime_error("the iteration has no more elements").
    T& next() {
        if (m_position == m_list.end()) throw std::runtime_error("the iteration has no more elements");
        m_last = m_position;
        return *m_position++;
    }

    // Removes the element the last next() returned; does nothing when there is none
    // (before the first next(), or a second time for the same element).
    void remove() {
        if (!m_last) return;
        m_list.erase(*m_last);
        m_last.reset();
    }

private:
    std::list<T>& m_list;
    typename std::list<T>::iterator m_position;
    std::optional<typename std::list<T>::iterator> m_last;
};
