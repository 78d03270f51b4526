/*
 * Checks how a table of llvm-mca figures is parsed, matched to machine code by fingerprint, and
 * turned into report text. The fixture table is held in a string and goes through
 * ModelTable::parse, while FakeCode supplies the bytes its fingerprints stand for, so table,
 * offsets and byte pattern have to change together. Other tests give the parser broken tables, or
 * hand traits and ratios straight to disagreement. The last test needs no fixture: it loads the
 * table made for this build and compares it with the linked kernels, or skips when there is
 * nothing to compare.
 */
#include "bench/model/model_table.h"

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "bench/model/kernel_table.h"

namespace vorn::bench {
namespace {

// Sixteen bytes of "loop" inside a larger "segment"; the entry form starts 8 bytes after the loop.
// The fingerprint masks bytes 4 to 7, as tools/mca_table.py's self-test computes it.
constexpr std::size_t kLoopStart = 32;
// Entry is at 32 + 8 = 40, so a row's loop_offset of -8 leads back to 32, and its 16 loop bytes
// end at 48, inside the 64-byte segment.
constexpr std::size_t kEntryStart = kLoopStart + 8;
// The avx2 row is the ordinary one: 3.0100 cycles over 8 elements gives 0.37625. The sse2 row puts
// its loop at 4000, outside the 64-byte segment. The avx512 row has the same loop and fingerprint
// as the avx2 row but dashes for figures, so it differs only in having a reason for no model.
// RefusesTablesThatAreNotWhole cuts its header out of this text, from "entry_form" to the first
// "vorn::".
constexpr std::string_view kFixture =
    "# cpu: znver3\n"
    "# llvm-mca: 14.0.6\n"
    "entry_form\telement\tcycles_per_iteration\telements_per_iteration\tcycles_per_element\tbottleneck\tpressure\t"
    "traits\tloop_offset\tloop_bytes\trelocated\tfingerprint\tno_model\n"
    "vorn::avx2::read_vector\tfloat\t3.0100\t8\t0.37625\tdependency chain\tZn3FPP2=0.50\twide_access\t-8\t16\t4+4\ta8a433a93e41dc55\t-\n"
    "vorn::sse2::write_vector\tfloat\t1.0050\t4\t0.25125\tZn3FPSt\tZn3FPSt=1.00\t-\t4000\t16\t-\t0000000000000001\t-\n"
    "vorn::avx512::read_vector\tfloat\t-\t-\t-\t-\t-\t-\t-8\t16\t4+4\ta8a433a93e41dc55\tznver3 lacks AVX-512\n";

// A copy of the code the fixture was made from, which a test may alter byte by byte before asking
// for its Code.
struct FakeCode {
  std::array<unsigned char, 64> segment{};
  FakeCode() {
    // Loop byte i holds i + 1 and the rest stays zero. The fixture's fingerprint depends on this
    // pattern, so changing it means computing the fingerprint again.
    for (std::size_t i = 0; i < 16; ++i) segment[kLoopStart + i] = static_cast<unsigned char>(i + 1);
  }
  // The entry pointer points into this object, so the FakeCode must outlive the Code it returns.
  Code code() const { return {segment.data() + kEntryStart, segment}; }
};

// Uses EXPECT, as a fatal ASSERT cannot be used in a function that returns a value. After a failed
// parse the caller gets an empty table, and its own checks then fail.
ModelTable fixture() {
  // With parentheses instead of braces this line would declare a function.
  std::istringstream in{std::string(kFixture)};
  std::string error;
  std::optional<ModelTable> table = ModelTable::parse(in, error);
  EXPECT_TRUE(table) << error;
  return table ? *table : ModelTable{};
}

TEST(ModelTable, ParsesRowsAndTheProcessor) {
  const ModelTable table = fixture();
  EXPECT_EQ(table.about("cpu"), "znver3");
  EXPECT_EQ(table.about("llvm-mca"), "14.0.6");
  const ModelRow* row = table.find("vorn::avx2::read_vector");
  ASSERT_NE(row, nullptr);
  EXPECT_DOUBLE_EQ(row->cycles_per_element, 0.37625);
  EXPECT_DOUBLE_EQ(row->elements_per_iteration, 8.0);
  EXPECT_EQ(row->bottleneck, "dependency chain");
  EXPECT_EQ(row->loop_offset, -8);
  // The cell "4+4" is offset and length: bytes 4 to 7 of the loop.
  EXPECT_EQ(row->relocated, (std::vector<std::pair<std::size_t, std::size_t>>{{4, 4}}));
  EXPECT_EQ(row->fingerprint, 0xa8a433a93e41dc55ULL);
  // A dash in this column reads as an empty string, which marks a row that has figures.
  EXPECT_EQ(row->no_model, "");
  EXPECT_EQ(table.find("vorn::avx::read_vector"), nullptr);
  const ModelRow* unmodelled = table.find("vorn::avx512::read_vector");
  ASSERT_NE(unmodelled, nullptr);
  EXPECT_EQ(unmodelled->no_model, "znver3 lacks AVX-512");
  // The dashes leave the figure at zero. A row with figures cannot hold zero, since the parser
  // refuses figures that are not positive.
  EXPECT_EQ(unmodelled->cycles_per_element, 0.0);
}

TEST(ModelTable, UsesARowOnlyForTheCodeItWasMadeFrom) {
  const ModelTable table = fixture();
  FakeCode same;
  EXPECT_EQ(model_of(table, "vorn::avx2::read_vector", same.code()).status, ModelStatus::current);

  FakeCode relinked;  // the linker filled in the relocated bytes differently
  // Byte 5 lies in the masked range 4 to 7, so the fingerprint must not notice it.
  relinked.segment[kLoopStart + 5] = 0xff;
  EXPECT_EQ(model_of(table, "vorn::avx2::read_vector", relinked.code()).status, ModelStatus::current);

  // The first byte, the first one after the masked range, and the last: a mask that is too long or
  // a loop cut short would miss one of them.
  for (std::size_t changed : {std::size_t{0}, std::size_t{8}, std::size_t{15}}) {
    FakeCode recompiled;
    recompiled.segment[kLoopStart + changed] ^= 1;
    const Model model = model_of(table, "vorn::avx2::read_vector", recompiled.code());
    EXPECT_EQ(model.status, ModelStatus::stale) << "byte " << changed;
    // A stale result still carries the row it found, so the status has to be checked before its
    // figures are used.
    EXPECT_NE(model.row, nullptr);
  }
  // A loop said to lie beyond the segment is never read.
  EXPECT_EQ(model_of(table, "vorn::sse2::write_vector", same.code()).status, ModelStatus::stale);
  EXPECT_EQ(model_of(table, "vorn::sse4::write_vector", same.code()).status, ModelStatus::missing);
}

TEST(ModelTable, ShowsACurrentRowWithItsRatioAndNoneOtherwise) {
  const ModelTable table = fixture();
  const FakeCode same;
  const RowContext split{.lines_split = true};
  const ModelCell cell = model_cell(table, "vorn::avx2::read_vector", same.code(), 0.5, split);
  // Four decimals are shown, and the last 5 of 0.37625 does not round up.
  EXPECT_EQ(model_text(cell), "0.3762");
  EXPECT_DOUBLE_EQ(cell.measured_over_model, 0.5 / 0.37625);
  // The ratio is about 1.33, too far from 1 to pass without a reason; the row's wide_access trait
  // together with lines_split gives this one.
  EXPECT_EQ(cell.reason, "line splits");
  EXPECT_EQ(cell.bottleneck, "dependency chain");

  FakeCode recompiled;
  recompiled.segment[kLoopStart] ^= 1;
  const ModelCell stale = model_cell(table, "vorn::avx2::read_vector", recompiled.code(), 0.5, split);
  EXPECT_EQ(model_text(stale), "stale");
  EXPECT_EQ(stale.measured_over_model, 0.0);
  EXPECT_EQ(model_text(model_cell(table, "vorn::avx::soa_sum", same.code(), 0.5, split)), "-");

  // A loop llvm-mca could not model: no figure, and its reason as the row's note.
  const ModelCell unmodelled = model_cell(table, "vorn::avx512::read_vector", same.code(), 0.5, split);
  EXPECT_EQ(unmodelled.status, ModelStatus::unmodelled);
  EXPECT_EQ(model_text(unmodelled), "-");
  EXPECT_EQ(unmodelled.measured_over_model, 0.0);
  EXPECT_EQ(unmodelled.reason, "no model: znver3 lacks AVX-512");
  // The fingerprint is judged before the reason for no model: changed code makes even a row
  // without figures stale.
  EXPECT_EQ(model_cell(table, "vorn::avx512::read_vector", recompiled.code(), 0.5, split).status, ModelStatus::stale);
}

TEST(ModelTable, RefusesTablesThatAreNotWhole) {
  // The piece keeps its newline, so a row can be appended directly.
  const std::string header(kFixture.substr(kFixture.find("entry_form"), kFixture.find("vorn::") - kFixture.find("entry_form")));
  const std::string good_cells = "\tfloat\t3.0\t8\t0.375\tZn3FPP0\t-\t-\t0\t4\t-\t0123456789abcdef\t-";
  const struct {
    std::string text;
    std::string reason;
  } cases[] = {
      {"", "no header"},
      {"# cpu: znver3\n", "no header"},
      {header + "vorn::avx2::soa_sum\tfloat\t3.0\n", "cells"},
      {header + "vorn::avx2::soa_sum\tfloat\t0\t8\t0.375\tZn3FPP0\t-\t-\t0\t4\t-\t0123456789abcdef\t-\n", "positive"},
      {header + "vorn::avx2::soa_sum\tfloat\tnan\t8\t0.375\tZn3FPP0\t-\t-\t0\t4\t-\t0123456789abcdef\t-\n", "positive"},
      {header + "vorn::avx2::soa_sum\tfloat\t3.0\t8\tinf\tZn3FPP0\t-\t-\t0\t4\t-\t0123456789abcdef\t-\n", "positive"},
      {header + "vorn::avx2::soa_sum\tfloat\t3.0\t-8\t0.375\tZn3FPP0\t-\t-\t0\t4\t-\t0123456789abcdef\t-\n", "positive"},
      {header + "vorn::avx2::soa_sum\tfloat\t3.0\t8\t0.375\tZn3FPP0\t-\t-\t0\t4\t-\t0123\t-\n", "fingerprint"},
      {header + "vorn::avx2::soa_sum\tfloat\t3.0\t8\t0.375\tZn3FPP0\t-\t-\t0\t4\t4\t0123456789abcdef\t-\n", "fingerprint"},
      {"entry_form\tfingerprint\tno_model\nvorn::avx2::soa_sum\t0123456789abcdef\t-\n", "no cycles_per_iteration column"},
      {"entry_form\tfingerprint\nvorn::avx2::soa_sum\t0123456789abcdef\n", "no no_model column"},
      // Figures are read unless the row says why it has none.
      {header + "vorn::avx2::soa_sum\tfloat\t-\t-\t-\tZn3FPP0\t-\t-\t0\t4\t-\t0123456789abcdef\t-\n", "positive"},
  };
  ASSERT_TRUE([&] {
    std::istringstream in(header + "vorn::avx2::soa_sum" + good_cells + "\n");
    std::string error;
    return ModelTable::parse(in, error).has_value();
  }()) << "the cases below must differ from a good row only where they say";
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    std::string error;
    EXPECT_FALSE(ModelTable::parse(in, error)) << c.text;
    // Checking the text as well as the refusal shows that the parser stopped at the intended fault
    // and not at another one.
    EXPECT_NE(error.find(c.reason), std::string::npos) << "'" << error << "' for:\n" << c.text;
  }
}

TEST(ModelTable, NamesTheKnownCauseOfADisagreement) {
  const auto row = [](std::string traits) {
    ModelRow r;
    r.traits = std::move(traits);
    return r;
  };
  // The designators have to follow the order in which RowContext declares its members.
  const RowContext plain, bandwidth{.bandwidth_bound = true}, split{.lines_split = true}, beyond_l1{.beyond_l1 = true},
      split_beyond_l1{.bandwidth_bound = true, .lines_split = true, .beyond_l1 = true},
      bound_below{.bound_over_model = 0.67}, bound_above{.bound_over_model = 1.3}, bound_near{.bound_over_model = 0.9};
  // Several cases fix which cause wins when more than one fits. Gathers and busy pipes come before
  // memory, and so do line splits, but only for a row with wide_access. With both
  // chain_on_busy_pipe and lane_moves, the direction decides: 1.21 is slower than the model and
  // blames the chains, 0.7 is faster and blames the lane moves. A calibrated reason needs the
  // bound to be off in the same direction as the measurement: 0.65 is explained by a bound of
  // 0.67, but not by 0.9 or 1.3.
  const struct {
    ModelRow row;
    double measured_over_model;
    RowContext context;
    std::string_view reason;
  } cases[] = {
      {row("gather"), 1.19, plain, ""},
      {row("gather"), 0.81, plain, ""},
      {row("gather"), 2.3, bandwidth, "gathers: mca costs them far too low"},
      {row("scatter"), 17.0, plain, "scatters: mca costs them far too low"},
      {row("scatter"), 0.96, plain, ""},
      {row("wide_access"), 1.8, bandwidth, "memory: mca assumes every access hits L1"},
      {row("wide_access"), 1.31, split_beyond_l1, "line splits"},
      {row("wide_access"), 1.31, plain, "unknown"},
      {row("-"), 1.22, beyond_l1, "memory: mca assumes every access hits L1"},
      {row("chain_on_busy_pipe"), 1.22, beyond_l1, "add chains compete with shuffles for pipes"},
      {row("-"), 1.31, split, "unknown"},
      {row("-"), 1.31, split_beyond_l1, "memory: mca assumes every access hits L1"},
      {row("chain_on_busy_pipe,lane_moves"), 1.21, plain, "add chains compete with shuffles for pipes"},
      {row("chain_on_busy_pipe,lane_moves"), 0.7, plain, "lane moves and vmovss cost less than mca says"},
      {row("chain_on_busy_pipe"), 0.7, plain, "unknown"},
      {row("-"), 0.65, bound_below, "calibrated: this core is faster than mca's tables"},
      {row("-"), 0.65, bound_near, "unknown"},
      {row("-"), 0.65, bound_above, "unknown"},
      {row("-"), 1.4, bound_above, "calibrated: this core is slower than mca's tables"},
      {row("-"), 1.4, bound_below, "unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disagreement(c.row, c.measured_over_model, c.context), c.reason)
        << c.row.traits << " at " << c.measured_over_model;
  }
}

TEST(ModelTable, SaysWhichProcessorItModelsOrWhyNone) {
  // A key ends at its first colon, so the unmodelled value keeps its second one and is shown
  // whole.
  const struct {
    std::string_view about;
    std::string_view source;
  } cases[] = {
      {"# cpu: znver3\n# llvm-mca: 14.0.6\n", "llvm-mca 14.0.6 for znver3"},
      {"# cpu: znver5\n# llvm-mca: 19.1.7\n# note: with Zen 4 tables\n", "llvm-mca 19.1.7 for znver5 (with Zen 4 tables)"},
      {"# cpu: none\n# llvm-mca: 14.0.6\n# why: unknown host\n", "no model: unknown host"},
      {"# cpu: znver3\n# llvm-mca: 19.1.7\n# unmodelled: 11 of 55 loops: znver3 lacks AVX-512\n",
       "llvm-mca 19.1.7 for znver3; no model for 11 of 55 loops: znver3 lacks AVX-512"},
  };
  for (const auto& c : cases) {
    // The parser refuses text without a header, but accepts this single column because no row
    // follows it.
    std::istringstream in{std::string(c.about) + "entry_form\n"};
    std::string error;
    const std::optional<ModelTable> table = ModelTable::parse(in, error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(model_source(*table), c.source);
  }
}

// The table of this build describes the library this test is linked with: every variant of the
// matrix finds its row current in its own code, through its function's address (with figures, or
// with the reason llvm-mca gave none).
TEST(ModelTable, DescribesTheLinkedKernels) {
  std::string error;
  const std::optional<ModelTable> table = ModelTable::load(VORN_MODEL_TABLE, error);
  // GTEST_SKIP returns from the test, so the table is dereferenced below only when it was loaded.
  if (!table) GTEST_SKIP() << "no model table in this build (llvm-mca not found?): " << error;
  if (table->about("cpu") == kNoModelCpu) GTEST_SKIP() << model_source(*table);
  for (const KernelRow& row : kKernelRows) {
    for (const TargetInfo& target : kRowTargets) {
      // Must match the entry_form cell exactly, as in "vorn::avx2::read_vector"; otherwise the
      // status is missing and the check fails.
      const std::string form = "vorn::" + std::string(target.name) + "::" + std::string(row.name());
      const ModelStatus status = model_of(*table, form, code_of(address_of(row.variant(target.target)))).status;
      EXPECT_TRUE(status == ModelStatus::current || status == ModelStatus::unmodelled) << form;
    }
  }
}

}  // namespace
}  // namespace vorn::bench
