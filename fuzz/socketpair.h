// A connected pair of local stream sockets holding `size` bytes for the
// reading end, after which the writing end is shut: a station that sent
// exactly these bytes. Kept apart from the fuzz targets, which see the
// sockets through the product's Winsock names only.
#pragma once

#include <stddef.h>

// fds[0] reads what was written; false when the pair cannot be made.
bool socketPairHolding(const void* bytes, size_t size, int fds[2]);
