// Included inside each target namespace by kernels/kernels.h; no include guard on purpose.

#define VORN_KERNEL(name, Fn, ...) std::remove_pointer_t<Fn> name;
#include "core/kernel_list-inl.h"
#undef VORN_KERNEL

// This target's entry forms, one member per kernel.
inline constexpr EntryForms kEntryForms = {
#define VORN_KERNEL(name, Fn, ...) name,
#include "core/kernel_list-inl.h"
#undef VORN_KERNEL
};
