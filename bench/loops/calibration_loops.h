#pragma once
// The loops that the bound model's quantities are calibrated and probed with. They are inline
// assembly, so that the compiler can neither fold nor vectorise them and this source needs no
// instruction-set flags: a loop that needs AVX, AVX2 or AVX-512 runs only where detected. What
// each runs is said once, by the `loop_text` of the quantity it calibrates (bench/model/bound_model.h,
// and calibrate.cpp for the add latencies), which the calibration printout shows.

#include <array>
#include <cstddef>

namespace vorn::bench {

// Every loop starts on a 64-byte line, as every loop the matrix times does, and runs `iterations` passes; those that touch memory work in `scratch`, 4 KiB on a
// 64-byte line that only the calling thread uses.
using CalibrationLoop = void (*)(long iterations, char* scratch);

inline constexpr std::size_t kScratchBytes = 4096;

namespace loops {

// Latency chains, of one kind of add each.
void scalar_add_chain(long iterations, char* scratch);
void vector_add_chain(long iterations, char* scratch);
void wide_add_chain(long iterations, char* scratch);
void zmm_add_chain(long iterations, char* scratch);
// 64 dependent integer adds per iteration: one core cycle each on every x86-64 core.
void integer_add_chain(long iterations, char* scratch);
inline constexpr double kIntegerAddsPerIteration = 64.0;
// 64 dependent addps per iteration: the clock, once its latency is known.
void clock_chain(long iterations, char* scratch);
inline constexpr double kClockAddsPerIteration = 64.0;

void gathers(long iterations, char* scratch);
void zmm_gathers(long iterations, char* scratch);
void scatters(long iterations, char* scratch);
void scalar_loads(long iterations, char* scratch);
void scalar_stores(long iterations, char* scratch);
void masked_stores(long iterations, char* scratch);
void shuffles(long iterations, char* scratch);
void one_table_permutes(long iterations, char* scratch);
void two_table_permutes(long iterations, char* scratch);
void lane_moves(long iterations, char* scratch);
void blends(long iterations, char* scratch);
void divisions(long iterations, char* scratch);
void wide_divisions(long iterations, char* scratch);
void zmm_divisions(long iterations, char* scratch);
void division_chain(long iterations, char* scratch);
void fp_mix(long iterations, char* scratch);
void reload_stalls(long iterations, char* scratch);
// Latency chains of the dependency term's classes (bench/model/dependencies.h).
void multiply_chain(long iterations, char* scratch);
void shuffle_chain(long iterations, char* scratch);
void blend_chain(long iterations, char* scratch);
void lane_move_chain(long iterations, char* scratch);
void insert_chain(long iterations, char* scratch);
void load_chain(long iterations, char* scratch);
void forward_chain(long iterations, char* scratch);
void extract_chain(long iterations, char* scratch);
void loop_passes(long iterations, char* scratch);
void register_copies(long iterations, char* scratch);
void nops(long iterations, char* scratch);

}  // namespace loops

// The width of a stream's accesses: 16 bytes, AVX's 16-byte halves of 32 bytes, 32 bytes, or
// 64 bytes (a whole cache line, AVX-512).
enum class Width { narrow, split, wide, line };

// Streams over [begin, end), whose length is a multiple of kStreamStepBytes.
using StreamLoop = void (*)(char* begin, char* end);

inline constexpr std::size_t kStreamStepBytes = 384;

// The lanes of a gather stream: consecutive floats, or one component of interleaved three-float
// elements.
enum class Lanes { floats, vectors3 };
// The bytes one gather of a stream takes in: 8 or 16 lanes of 4 bytes, in either pattern.
constexpr double gather_bytes(Width width) { return width == Width::line ? 64.0 : 32.0; }

namespace streams {

// Twelve independent accumulators (six for the split form and for 64-byte loads), so that no add
// latency limits them.
void read_narrow(char* begin, char* end);
void read_split(char* begin, char* end);
void read_wide(char* begin, char* end);
void read_line(char* begin, char* end);
// A kernel's own read: one or three accumulators, each adding one access of the width a pass, so
// that the adds' latency meets the working set's as it does in a kernel that may not split them.
template <Width width, int chains>
void read_chains(char* begin, char* end);

// A pass of `stores` stores of the width's accesses to consecutive addresses: the shape of a
// kernel's pass. The split form stores each 32 bytes as two VEX 16-byte halves, the high one
// first, as the AVX variants do; its `stores` counts the halves.
template <Width width, int stores>
void write(char* begin, char* end);

// Hardware gathers, each with a fresh mask and a cleared destination as in the calibration loop,
// over [begin, end) in the lanes of a kernel: 8 (ymm) or 16 (zmm) lanes of consecutive floats,
// several gathers a pass, or of the x, y and z of interleaved three-float elements, the three
// components' gathers a pass. Every pass moves a divisor of kStreamStepBytes.
template <Width width, Lanes lanes>
void gathers(char* begin, char* end);

}  // namespace streams

// A pass of `stores` stores, one of those built.
struct StorePass {
  int stores = 0;
  StreamLoop loop = nullptr;
};

// The streams of one access width: the bytes of an access, the reads that a read stream of the
// width may take (its bandwidth is the fastest of them: AVX's split form may take plain 16-byte
// loads, and beyond the caches narrower loads can move a wider stream's bytes faster), and the
// store passes built, most stores first.
struct StreamForm {
  Width width;
  int access_bytes;
  std::array<StreamLoop, 3> reads;
  std::array<StorePass, 4> writes;
  std::array<StreamLoop, 2> chained_reads;  // a kernel's own read in one and in three chains
};

inline constexpr StreamForm kStreamForms[] = {
    {Width::narrow, 16, {streams::read_narrow},
     {{{12, streams::write<Width::narrow, 12>}, {4, streams::write<Width::narrow, 4>},
       {2, streams::write<Width::narrow, 2>}, {1, streams::write<Width::narrow, 1>}}},
     {streams::read_chains<Width::narrow, 1>, streams::read_chains<Width::narrow, 3>}},
    {Width::split, 16, {streams::read_narrow, streams::read_split},
     {{{12, streams::write<Width::split, 12>}, {2, streams::write<Width::split, 2>}}},
     {streams::read_chains<Width::split, 1>, streams::read_chains<Width::split, 3>}},
    {Width::wide, 32, {streams::read_wide, streams::read_narrow},
     {{{12, streams::write<Width::wide, 12>}, {2, streams::write<Width::wide, 2>}, {1, streams::write<Width::wide, 1>}}},
     {streams::read_chains<Width::wide, 1>, streams::read_chains<Width::wide, 3>}},
    {Width::line, 64, {streams::read_line, streams::read_wide, streams::read_narrow},
     {{{6, streams::write<Width::line, 6>}, {2, streams::write<Width::line, 2>}, {1, streams::write<Width::line, 1>}}},
     {streams::read_chains<Width::line, 1>, streams::read_chains<Width::line, 3>}},
};

constexpr const StreamForm& stream_form(Width width) {
  for (const StreamForm& form : kStreamForms) {
    if (form.width == width) return form;
  }
  return kStreamForms[0];
}

}  // namespace vorn::bench
