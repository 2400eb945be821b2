#pragma once
// An index of items (numbers into the caller's own list) by a hash of their names, held in
// one flat array: no allocation per entry and no node to chase, so a list of a million
// names still costs a probe or two of one cache line per lookup. The caller keeps the
// names; the index asks it whether an item matches, so no copy of a name is kept either.
//
// The names come from files and peers, so the hash is SipHash-2-4 under a 128-bit key drawn
// at random once per process: without the key nobody can write down names that collide,
// whatever structure they give them.
#include <sys/mman.h>
#include <sys/random.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "platform/flatindex/flat_index.h"
#include "platform/flatindex/large_page_allocator.h"
#include "platform/flatindex/look_ahead.h"
#include "platform/flatindex/text_hash.h"
