// An allocator that fails on demand, as SQLite's tests make malloc fail:
// every operator new of the program is counted, and once armed the Nth one
// from then on (and, persistently, every one after it) throws
// std::bad_alloc, or gives null where asked not to throw.
#pragma once

namespace failing_new {

void arm(long nth, bool persistent);
// Stops failing; whether an allocation failed while armed.
bool disarm();

}  // namespace failing_new
