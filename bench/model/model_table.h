#pragma once
// The model table: llvm-mca's prediction for the hot loop of every entry form, written at build
// time by tools/mca_table.py. A row is used only while the code it was made from is the code that
// runs: each row locates its loop relative to the entry form and carries a hash of its bytes.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/enum_table.h"
#include "dispatch/dispatch.h"

namespace vorn::bench {

// The table's columns in its order, each named in kModelColumns and nowhere else: tools/mca_table.py
// writes them as tools/common/sources.py reads them from there.
enum class ModelColumn {
  entry_form,
  element,
  cycles_per_iteration,
  elements_per_iteration,
  cycles_per_element,
  bottleneck,
  pressure,
  traits,
  loop_offset,
  loop_bytes,
  relocated,
  fingerprint,
  no_model,
};

struct ModelColumnEntry {
  ModelColumn column;
  std::string_view name;
  bool figure;  // llvm-mca's: "-" in a row without a model
};

inline constexpr ModelColumnEntry kModelColumns[] = {
    {ModelColumn::entry_form, "entry_form", false},
    {ModelColumn::element, "element", false},
    {ModelColumn::cycles_per_iteration, "cycles_per_iteration", true},
    {ModelColumn::elements_per_iteration, "elements_per_iteration", true},
    {ModelColumn::cycles_per_element, "cycles_per_element", true},
    {ModelColumn::bottleneck, "bottleneck", true},
    {ModelColumn::pressure, "pressure", true},
    {ModelColumn::traits, "traits", true},
    {ModelColumn::loop_offset, "loop_offset", false},
    {ModelColumn::loop_bytes, "loop_bytes", false},
    {ModelColumn::relocated, "relocated", false},
    {ModelColumn::fingerprint, "fingerprint", false},
    {ModelColumn::no_model, "no_model", false},
};

static_assert(in_enum_order(kModelColumns, &ModelColumnEntry::column), "kModelColumns lists the columns in the order of ModelColumn");

constexpr std::string_view column_name(ModelColumn column) {
  return kModelColumns[static_cast<std::size_t>(column)].name;
}

struct ModelRow {
  std::string entry_form;  // vorn::<target>::<kernel>
  std::string element;     // "float" or "vector3"
  double cycles_per_iteration = 0.0;  // core cycles of one pass of the hot loop
  double elements_per_iteration = 0.0;
  double cycles_per_element = 0.0;
  std::string bottleneck;  // a resource, "dispatch" or "dependency chain"
  std::string pressure;    // the busiest resources: name=cycles per iteration, comma-separated
  std::string traits;      // what llvm-mca is known to cost wrongly: gather, wide_access, ...
  std::ptrdiff_t loop_offset = 0;  // from the entry form's first byte to the loop's
  std::size_t loop_bytes = 0;
  std::vector<std::pair<std::size_t, std::size_t>> relocated;  // (offset, size): bytes the linker fills in
  std::uint64_t fingerprint = 0;
  std::string no_model;  // why llvm-mca gives this loop no figures; "" when it gives them
};

class ModelTable {
 public:
  // Nothing, with the reason in `error`, for text that is not a whole table.
  static std::optional<ModelTable> parse(std::istream& in, std::string& error);
  static std::optional<ModelTable> load(const std::string& path, std::string& error);

  const ModelRow* find(std::string_view entry_form) const;
  // A "# key: value" line of the table ("cpu", "llvm-mca"), or "".
  std::string about(std::string_view key) const;
  std::size_t size() const { return rows_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> about_;
  std::vector<ModelRow> rows_;
};

// The "cpu" of a table made where llvm-mca knows no processor for the host; its "why" says so.
inline constexpr std::string_view kNoModelCpu = "none";

// What the model column models, for the header and the JSON: "llvm-mca 19.1.7 for znver5 (...)"
// and how many loops it has no figures for and why, or "no model: <why>".
std::string model_source(const ModelTable& table);

// The model table a run uses, and what its model column models; no table without one, or where
// llvm-mca knew no processor for the host that made it.
struct Models {
  std::string path;  // "" for none
  std::optional<ModelTable> table;
  std::string source;
};

// The table at `path` ("" for none).
Models load_models(const std::string& path);

// unmodelled: the row is current but llvm-mca gave it no figures, and says why.
enum class ModelStatus { current, unmodelled, stale, missing };

struct Model {
  ModelStatus status = ModelStatus::missing;
  const ModelRow* row = nullptr;  // set unless missing; a stale row is for its diagnostics only
};

// Where an entry form's code starts, and the bytes around it that may be read.
struct Code {
  const unsigned char* entry = nullptr;
  std::span<const unsigned char> readable;
};

// FNV-1a, 64-bit, over the loop's bytes with the relocated ones taken as zero.
std::uint64_t loop_fingerprint(std::span<const unsigned char> loop,
                               const std::vector<std::pair<std::size_t, std::size_t>>& relocated);

// The entry form's row, current only if its loop's bytes in `code` hash to the row's fingerprint.
Model model_of(const ModelTable& table, std::string_view entry_form, const Code& code);

// Measurement and model differ by more than this fraction of the model before a row is marked.
inline constexpr double kModelTolerance = 0.20;

// What the matrix knows of a row beyond its loop.
struct RowContext {
  bool bandwidth_bound = false;  // the calibrated bound is the working set's bandwidth, above the model
  bool lines_split = false;      // the buffer starts off a 32-byte boundary
  bool beyond_l1 = false;        // the working set does not fit in L1
  double bound_over_model = 0.0;  // the calibrated bound over the model's cycles; 0: no bound
};

// Why a row's measured cycles differ from the model's by more than kModelTolerance, where the loop
// shows a known cause; "" when they agree, "unknown" when nothing explains it.
std::string_view disagreement(const ModelRow& row, double measured_over_model, const RowContext& context);

// What the matrix shows of a row's model.
struct ModelCell {
  ModelStatus status = ModelStatus::missing;
  double cycles_per_element = 0.0;   // core cycles, 0 unless the row is current
  double measured_over_model = 0.0;  // 0 unless the row is current and measured
  std::string reason;                // disagreement()'s, or why the row has no model
  std::string_view bottleneck;
};

ModelCell model_cell(const ModelTable& table, std::string_view entry_form, const Code& code,
                     double measured_core_cycles_per_element, const RowContext& context);

// "0.3763", or "stale" for a row made from other code, or "-".
std::string model_text(const ModelCell& cell);

// The code of a function of this process, from its entry address: the loaded segment that holds it.
Code code_of(const void* entry);

}  // namespace vorn::bench
