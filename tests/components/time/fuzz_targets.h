#pragma once
// Fuzz targets of the time client's decoders. Each takes any bytes, must never crash or
// leak, and checks what an accepted answer promises. The gtest driver runs them over
// generated and mutated inputs; with clang they also build as libFuzzer programs.
#include <cstddef>
#include <cstdint>

int FuzzSntp(const uint8_t* data, size_t size);
int FuzzTime(const uint8_t* data, size_t size);
int FuzzDaytime(const uint8_t* data, size_t size);
int FuzzNist(const uint8_t* data, size_t size);

// Aborts with a message when an invariant does not hold (also without gtest).
void FuzzCheck(bool ok, const char* what);
