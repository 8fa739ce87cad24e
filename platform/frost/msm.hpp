// Multi-scalar multiplication Σ s_i·P_i over public data, by Pippenger's bucket method: each
// scalar is cut into signed windows of c bits, each window sorts the points into 2^(c-1)
// buckets by digit and sums the buckets with one running sum, and the window sums are joined
// by c doublings each. It costs about (254/c)·(n + 2^c) additions instead of n multiplications.
#pragma once

#include <span>

#include "platform/frost/group.hpp"
#include "platform/frost/vartime.hpp"

namespace platform::frost::vartime {

// Σ scalars[i]·points[i]; the spans must be equally long (else fatal). Empty gives the identity.
// Variable time: public data only.
Element multi_scalar_mul(std::span<const Scalar> scalars, std::span<const Element> points);

}  // namespace platform::frost::vartime
