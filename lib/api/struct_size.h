// How the library meets callers whose structs are older or newer than its own.
//
// Every caller-allocated struct has a least size: its size in the version that
// brought it, which is where its last field of that version ends. That size is
// written here once, tied to that field, and never follows the struct when
// later versions append fields: a struct_size below it is refused, and a
// caller's struct is read and written only within its struct_size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "oldfmt/oldfmt.h"

namespace oldfmt {

// Where `field` of T ends.
#define OLDFMT_END_OF(T, field) (offsetof(T, field) + sizeof(static_cast<T*>(nullptr)->field))

template <class T>
inline constexpr std::size_t kLeastSize = 0;  // defined for each caller-allocated struct below

// Version 2.0.
template <> inline constexpr std::size_t kLeastSize<oldfmt_file_info> = OLDFMT_END_OF(oldfmt_file_info, version);
template <> inline constexpr std::size_t kLeastSize<oldfmt_conversion> =
    OLDFMT_END_OF(oldfmt_conversion, checksum_ignored);
template <> inline constexpr std::size_t kLeastSize<oldfmt_convert_options> =
    OLDFMT_END_OF(oldfmt_convert_options, flags);
template <> inline constexpr std::size_t kLeastSize<oldfmt_inspection> =
    OLDFMT_END_OF(oldfmt_inspection, reader_results);

// Version 2.1.
template <> inline constexpr std::size_t kLeastSize<oldfmt_plan> = OLDFMT_END_OF(oldfmt_plan, action_name);
template <> inline constexpr std::size_t kLeastSize<oldfmt_verdict> = OLDFMT_END_OF(oldfmt_verdict, reason_length);
// Version 2.2.
template <> inline constexpr std::size_t kLeastSize<oldfmt_losses> = OLDFMT_END_OF(oldfmt_losses, losses);

// Each least size lies within today's struct and past its struct_size.
template <class T>
constexpr bool least_size_fits() {
    return kLeastSize<T> > sizeof(std::size_t) && kLeastSize<T> <= sizeof(T);
}
static_assert(least_size_fits<oldfmt_file_info>() && least_size_fits<oldfmt_conversion>() &&
              least_size_fits<oldfmt_convert_options>() && least_size_fits<oldfmt_inspection>() &&
              least_size_fits<oldfmt_plan>() && least_size_fits<oldfmt_verdict>() &&
              least_size_fits<oldfmt_losses>());
#if defined(__LP64__)
// The least sizes in LP64 programs, pinned: a field moved or retyped before
// these ends breaks every caller built against the version that brought it.
static_assert(kLeastSize<oldfmt_file_info> == 104 && kLeastSize<oldfmt_conversion> == 108 &&
              kLeastSize<oldfmt_convert_options> == 24 && kLeastSize<oldfmt_inspection> == 28);
static_assert(kLeastSize<oldfmt_plan> == 32 && kLeastSize<oldfmt_verdict> == 56 && kLeastSize<oldfmt_losses> == 56);
#endif

// True when the caller's struct can be taken: there is one, and its
// struct_size reaches at least the least size.
template <class T>
bool struct_size_ok(const T* caller) {
    return caller != nullptr && caller->struct_size >= kLeastSize<T>;
}

// A caller's input struct as this library knows it: the fields within its
// struct_size, and zero for the fields it does not have.
template <class T>
T taken_in(const T& caller) {
    T own{};
    std::memcpy(static_cast<void*>(&own), &caller, std::min(caller.struct_size, sizeof(T)));
    own.struct_size = sizeof(T);
    return own;
}

// Writes the fields of `filled` that lie within the caller's struct_size
// into the caller's struct; its struct_size stays the caller's.
template <class T>
void give_out(const T& filled, T* caller) {
    constexpr std::size_t kFirst = sizeof(std::size_t);  // struct_size leads every such struct
    const std::size_t size = std::min(caller->struct_size, sizeof(T));
    std::memcpy(reinterpret_cast<unsigned char*>(caller) + kFirst,
                reinterpret_cast<const unsigned char*>(&filled) + kFirst, size - kFirst);
}

}  // namespace oldfmt
