#pragma once
// One check per kernel family, each in its own tests/dispatch_check_<family>.cpp: it calls the
// family's dispatchers on a few small cases, compares every result bit for bit with the model of
// `target`, prints each failing case and returns false if any failed.

#include <string>

#include "core/targets.h"

bool check_memory_kernels(vorn::Target target);
bool check_aos_sums(vorn::Target target);
bool check_soa_sums(vorn::Target target);
bool check_rescale(vorn::Target target);

// True where mismatch is empty (see tests/support.h); otherwise prints "FAIL what: mismatch".
bool passed(const std::string& what, const std::string& mismatch);
