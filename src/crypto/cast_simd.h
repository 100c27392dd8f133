// The vector passes of the CAST-128 rounds. Each lives in a file of its own,
// compiled for its instruction set, so that nothing else in the program is;
// cast_blocks.cpp calls one only after the CPU check. Internal to src/crypto.
#pragma once

#include <cstddef>
#include <cstdint>

#define KELTO_SIMD_INLINE inline __attribute__((always_inline))

namespace kelto::cast {

// Each returns the number of blocks done from the start (a multiple of the
// kernel's width); the caller finishes the rest. 0 when the kernel was not
// built for this target.
size_t CryptBlocksAvx512(bool decrypt, const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks);
size_t CryptBlocksAvx2(bool decrypt, const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks);
size_t CryptBlocksVbmi(bool decrypt, const uint32_t* km, const uint32_t* kr, uint8_t* data, size_t blocks);

// Whether the kernels above were compiled in.
bool HaveAvx512Kernel();
bool HaveAvx2Kernel();
bool HaveVbmiKernel();

}  // namespace kelto::cast
