// Secrets in memory (the password, the cipher's key schedule): no core dump
// of the process, pages kept out of dumps and locked in memory where the
// system allows, and wipes that the compiler cannot drop.
#pragma once

#include <cstddef>
#include <new>
#include <string>
#include <utility>

namespace kelto {

// Zeros `size` bytes, also when nothing reads them afterwards.
void SecureWipe(void* data, size_t size);
// A string's characters, its whole capacity, then its length.
inline void SecureWipe(std::string& text) {
    SecureWipe(text.data(), text.capacity());
    text.clear();
}

// No core file and no dump of this process from now on (a crash, a signal
// or another user's debugger). false when the system refused.
bool MakeProcessUndumpable();
bool IsProcessDumpable();

// Whole pages of their own for secrets, left out of core dumps and locked
// in memory when the limit on locked memory allows. Freeing wipes them.
// AllocateSecret throws std::bad_alloc.
void* AllocateSecret(size_t size);
void FreeSecret(void* data, size_t size);

template <class T>
struct SecretAllocator {
    using value_type = T;
    SecretAllocator() = default;
    template <class U>
    SecretAllocator(const SecretAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateSecret(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { FreeSecret(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const SecretAllocator<U>&) const {
        return true;
    }
};

// A text that lives in secret pages only: made with a capacity past the
// in-object buffer, so that no character is held in the object itself.
class CSecretText {
public:
    CSecretText() { m_text.reserve(kMinCapacity); }
    ~CSecretText() { Wipe(); }
    CSecretText(const CSecretText&) = delete;
    CSecretText& operator=(const CSecretText&) = delete;

    void Assign(const char* text);
    void Wipe();
    const char* c_str() const { return m_text.c_str(); }
    size_t size() const { return m_text.size(); }
    // Where the characters are (for checks that they are gone).
    const char* Storage() const { return m_text.data(); }

private:
    static constexpr size_t kMinCapacity = 256;
    std::basic_string<char, std::char_traits<char>, SecretAllocator<char>> m_text;
};

// One T in secret pages.
template <class T>
class CSecret {
public:
    template <class... A>
    explicit CSecret(A&&... args) : m_value(new (AllocateSecret(sizeof(T))) T(std::forward<A>(args)...)) {}
    ~CSecret() {
        m_value->~T();
        FreeSecret(m_value, sizeof(T));
    }
    CSecret(const CSecret&) = delete;
    CSecret& operator=(const CSecret&) = delete;
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value; }

private:
    T* m_value;
};

}  // namespace kelto
