// QUORRIN_EACH(m, a, b, ...) expands to m(a) m(b) ... for up to 16
// arguments: the one place the record and argument declarations get their
// per-member expansion from.
#pragma once

// Each step applies m to its first argument and passes the rest one step down, so
// QUORRIN_EACH_3_(m, a, b, c) becomes m(a) m(b) m(c); the chain ends at one argument, so there is
// no step for zero.
#define QUORRIN_EACH_1_(m, x) m(x)
#define QUORRIN_EACH_2_(m, x, ...) m(x) QUORRIN_EACH_1_(m, __VA_ARGS__)
#define QUORRIN_EACH_3_(m, x, ...) m(x) QUORRIN_EACH_2_(m, __VA_ARGS__)
#define QUORRIN_EACH_4_(m, x, ...) m(x) QUORRIN_EACH_3_(m, __VA_ARGS__)
#define QUORRIN_EACH_5_(m, x, ...) m(x) QUORRIN_EACH_4_(m, __VA_ARGS__)
#define QUORRIN_EACH_6_(m, x, ...) m(x) QUORRIN_EACH_5_(m, __VA_ARGS__)
#define QUORRIN_EACH_7_(m, x, ...) m(x) QUORRIN_EACH_6_(m, __VA_ARGS__)
#define QUORRIN_EACH_8_(m, x, ...) m(x) QUORRIN_EACH_7_(m, __VA_ARGS__)
#define QUORRIN_EACH_9_(m, x, ...) m(x) QUORRIN_EACH_8_(m, __VA_ARGS__)
#define QUORRIN_EACH_10_(m, x, ...) m(x) QUORRIN_EACH_9_(m, __VA_ARGS__)
#define QUORRIN_EACH_11_(m, x, ...) m(x) QUORRIN_EACH_10_(m, __VA_ARGS__)
#define QUORRIN_EACH_12_(m, x, ...) m(x) QUORRIN_EACH_11_(m, __VA_ARGS__)
#define QUORRIN_EACH_13_(m, x, ...) m(x) QUORRIN_EACH_12_(m, __VA_ARGS__)
#define QUORRIN_EACH_14_(m, x, ...) m(x) QUORRIN_EACH_13_(m, __VA_ARGS__)
#define QUORRIN_EACH_15_(m, x, ...) m(x) QUORRIN_EACH_14_(m, __VA_ARGS__)
#define QUORRIN_EACH_16_(m, x, ...) m(x) QUORRIN_EACH_15_(m, __VA_ARGS__)
// Yields its seventeenth argument. QUORRIN_EACH puts the caller's arguments in front of the 16
// step names, listed from high to low, so k arguments push QUORRIN_EACH_k_ into that slot. With a,
// b the list is a, b, 16_, ..., 2_, 1_, and the seventeenth is QUORRIN_EACH_2_.
#define QUORRIN_EACH_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, N, ...) N
// With more than 16 arguments, the caller's own seventeenth argument lands in the step slot and is
// used as the macro to call.
#define QUORRIN_EACH(m, ...)                                                                                \
  QUORRIN_EACH_PICK_(__VA_ARGS__, QUORRIN_EACH_16_, QUORRIN_EACH_15_, QUORRIN_EACH_14_, QUORRIN_EACH_13_, \
                     QUORRIN_EACH_12_, QUORRIN_EACH_11_, QUORRIN_EACH_10_, QUORRIN_EACH_9_, QUORRIN_EACH_8_, \
                     QUORRIN_EACH_7_, QUORRIN_EACH_6_, QUORRIN_EACH_5_, QUORRIN_EACH_4_, QUORRIN_EACH_3_,     \
                     QUORRIN_EACH_2_, QUORRIN_EACH_1_)(m, __VA_ARGS__)
