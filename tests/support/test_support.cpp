#include "support/test_support.h"

#include <algorithm>
#include <cstdlib>

namespace bvtest {

namespace {

bool should_fail(counting_allocator* a) {
    return a->allocations() > a->failFrom;
}

void forget(counting_allocator* a, void* p) {
    auto it = std::find(a->live.begin(), a->live.end(), p);
    if (it != a->live.end()) a->live.erase(it);
}

void* on_malloc(size_t sz, void* pUserData) {
    auto* a = static_cast<counting_allocator*>(pUserData);
    a->mallocCalls += 1;
    if (should_fail(a)) return nullptr;
    void* p = std::malloc(sz == 0 ? 1 : sz);
    a->live.push_back(p);
    return p;
}

void* on_realloc(void* p, size_t sz, void* pUserData) {
    auto* a = static_cast<counting_allocator*>(pUserData);
    a->reallocCalls += 1;
    if (should_fail(a)) return nullptr;
    if (p != nullptr) forget(a, p);
    void* q = std::realloc(p, sz == 0 ? 1 : sz);
    a->live.push_back(q != nullptr ? q : p); // a failed resize keeps the old block
    return q;
}

void on_free(void* p, void* pUserData) {
    auto* a = static_cast<counting_allocator*>(pUserData);
    a->freeCalls += 1;
    forget(a, p);
    std::free(p);
}

} // namespace

bv_allocation_callbacks counting_allocator::callbacks() {
    return bv_allocation_callbacks{this, on_malloc, on_realloc, on_free};
}
bv_allocation_callbacks counting_allocator::callbacks_without_realloc() {
    return bv_allocation_callbacks{this, on_malloc, nullptr, on_free};
}
bv_allocation_callbacks counting_allocator::callbacks_realloc_only() {
    return bv_allocation_callbacks{this, nullptr, on_realloc, on_free};
}

} // namespace bvtest
