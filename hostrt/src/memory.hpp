// The device heaps: every device's live and freed allocations, and what the
// layers above ask about them.
#pragma once

#include "allocation.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zefcu_hostrt::detail {

// Each device's memory cap unless told: 8 GiB, or half the memory the host
// gives the process when that is less, so that an allocation the host cannot
// hold fails with cudaErrorMemoryAllocation instead of the process being
// killed.
size_t default_memory_cap();

// A new allocation of size bytes (not 0) on the device, its user range
// poisoned and its canaries set; cudaErrorMemoryAllocation (recorded) when
// the cap or the address space refuses it.
cudaError_t allocate(int device, size_t size, void** devPtr);
// Frees the live allocation of the owner that starts at p: cudaErrorInvalidValue
// (recorded) when none does, and cudaErrorIllegalAddress, the device stopped,
// when an earlier kernel broke its canary.  The caller holds the owner's
// activity lock.
cudaError_t free_allocation(int owner, uintptr_t p);
// The bytes the device's live allocations requested.
size_t memory_in_use(int device);

// The live allocation of the device whose user range holds address, its end
// included (a kernel may receive an end pointer); nullptr when none does.
// The caller holds the device's activity lock, which keeps it alive.
allocation* live_allocation_at(int device, const void* address);
// The live allocation of the device whose user range holds [p, p + count);
// nullptr when none does.  The caller holds the device's activity lock.
allocation* device_range(int device, const void* p, size_t count);
// "allocation #serial (size bytes at base, device d)".
std::string describe_allocation(const allocation& a);
// Where an address lies, for a diagnostic: the allocation of which device it
// hits and at which byte, a freed one, or no device memory at all.
std::string describe_address(uintptr_t address);
// Host-code fault on device memory: the message the handler prints before
// the fault ends the process; false when address is no device memory.
bool host_fault_message(uintptr_t address, char* buf, size_t size);
// First touch by a kernel under a guard that opens on touch: opens the live
// allocation of the device that holds address and adds it to *opened; false
// when address is in none.
bool open_for_kernel(int device, uintptr_t address, std::atomic<allocation*>* opened);
// Releases every live allocation of the device; the caller holds the
// device's activity lock.
void release_device_memory(int device);
// Releases the device's memory (a reset; a sticky error outlives it).
void reset_device(int device);
// Adds the live allocations and bytes of every device to s.
void add_memory_stats(stats& s);

}  // namespace zefcu_hostrt::detail
