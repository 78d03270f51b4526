/*
 * Reads the tab-separated model table into rows and decides, for one entry form at a time, whether
 * its row still describes the code in memory. Text passes from load through parse and row_of, and
 * a single bad line refuses the whole table. At run time code_of finds the loaded segment around a
 * function, model_of hashes the loop's bytes there and compares them with the row's fingerprint,
 * and model_cell turns a match into figures and a reason for model_text to show. The results point
 * into the table's rows, so the table must outlive them.
 */
#include "bench/model/model_table.h"

#include <link.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <type_traits>

#include "bench/text.h"

namespace vorn::bench {
namespace {

// The standard 64-bit FNV-1a parameters. The writer of the table must use the same pair, or the
// hashes never match and the rows read as stale.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr int kHexBase = 16;
constexpr char kAboutMark = '#';
// Stands for "nothing here" in two columns: no relocated bytes, and no reason against a model,
// which means that the row has figures.
constexpr std::string_view kNoEntries = "-";

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  // getline yields no last part after a trailing separator, so it is added here: "a,b," gives
  // three parts, the last empty. Without it, a row whose last cell is empty would fail the cell
  // count in parse. Empty text gives no parts.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

template <typename Number>
std::optional<Number> number(std::string_view text, int base = 10) {
  Number value{};
  const char* last = text.data() + text.size();
  // from_chars takes a base for integers but not for floating-point numbers, hence the two
  // branches; it also ignores the locale.
  const auto [end, error] = [&] {
    if constexpr (std::is_floating_point_v<Number>) return std::from_chars(text.data(), last, value);
    else return std::from_chars(text.data(), last, value, base);
  }();
  // The whole text must be used up: "12x" stops short of the end and is refused, and a value too
  // large for Number comes back as an error.
  if (text.empty() || error != std::errc() || end != last) return std::nullopt;
  return value;
}

std::optional<double> positive_number(const std::string& text) {
  const std::optional<double> value = number<double>(text);
  // from_chars accepts "inf" and "nan", so finiteness is tested apart. Zero is refused because
  // model_cell divides by cycles_per_element.
  if (!value || !std::isfinite(*value) || *value <= 0.0) return std::nullopt;
  return value;
}

// "12+4,40+4" or "-".
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> relocated_spans(const std::string& text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (text == kNoEntries) return spans;
  for (const std::string& span : split(text, ',')) {
    const std::size_t plus = span.find('+');
    if (plus == std::string::npos) return std::nullopt;
    const auto offset = number<std::size_t>(span.substr(0, plus));
    const auto size = number<std::size_t>(span.substr(plus + 1));
    if (!offset || !size) return std::nullopt;
    spans.emplace_back(*offset, *size);
  }
  return spans;
}

using Fields = std::map<std::string, std::string, std::less<>>;

// Builds a row from one line's cells, looked up by column name, so the order of the columns in the
// file does not matter. The lambda returns pointers into `f`, which stay good until the return.
std::optional<ModelRow> row_of(const Fields& f, std::string& error) {
  ModelRow row;
  const auto field = [&](ModelColumn column) -> const std::string* {
    const auto it = f.find(column_name(column));
    if (it == f.end()) error = "no " + std::string(column_name(column)) + " column";
    return it == f.end() ? nullptr : &it->second;
  };
  // Read before the figures, since it decides whether they are read at all.
  const std::string* no_model = field(ModelColumn::no_model);
  if (!no_model) return std::nullopt;
  if (*no_model != kNoEntries) row.no_model = *no_model;
  const ModelColumn numbers[] = {ModelColumn::cycles_per_iteration, ModelColumn::elements_per_iteration,
                                 ModelColumn::cycles_per_element};
  double* targets[] = {&row.cycles_per_iteration, &row.elements_per_iteration, &row.cycles_per_element};
  // A row without a model has no figures to read.
  for (std::size_t i = 0; row.no_model.empty() && i < std::size(numbers); ++i) {
    const std::string* text = field(numbers[i]);
    if (!text) return std::nullopt;
    const std::optional<double> value = positive_number(*text);
    if (!value) {
      error = std::string(column_name(numbers[i])) + " is not a positive number: '" + *text + "'";
      return std::nullopt;
    }
    *targets[i] = *value;
  }
  const std::string *entry = field(ModelColumn::entry_form), *element = field(ModelColumn::element),
                    *bottleneck = field(ModelColumn::bottleneck), *pressure = field(ModelColumn::pressure),
                    *traits = field(ModelColumn::traits), *offset = field(ModelColumn::loop_offset),
                    *bytes = field(ModelColumn::loop_bytes), *relocated = field(ModelColumn::relocated),
                    *fingerprint = field(ModelColumn::fingerprint);
  // The nine lookups are done before this test, so where several columns are missing, `error`
  // names the last one looked up.
  if (!entry || !element || !bottleneck || !pressure || !traits || !offset || !bytes || !relocated || !fingerprint) {
    return std::nullopt;
  }
  const auto loop_offset = number<std::ptrdiff_t>(*offset);
  const auto loop_bytes = number<std::size_t>(*bytes);
  const auto spans = relocated_spans(*relocated);
  const auto hash = number<std::uint64_t>(*fingerprint, kHexBase);
  // The parse alone would take a shorter hash, such as "1f"; the length test demands 16 digits,
  // leading zeros included.
  if (!loop_offset || !loop_bytes || !spans || !hash || fingerprint->size() != 16) {
    error = "unreadable loop location or fingerprint for " + *entry;
    return std::nullopt;
  }
  row.entry_form = *entry;
  row.element = *element;
  row.bottleneck = *bottleneck;
  row.pressure = *pressure;
  row.traits = *traits;
  row.loop_offset = *loop_offset;
  row.loop_bytes = *loop_bytes;
  row.relocated = *spans;
  row.fingerprint = *hash;
  return row;
}

}  // namespace

std::optional<ModelTable> ModelTable::parse(std::istream& in, std::string& error) {
  ModelTable table;
  std::vector<std::string> header;
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    if (line.empty()) continue;
    if (line.front() == kAboutMark) {
      // Neither search can pass the colon on the key's side, as a colon is no space: "# cpu:
      // znver5" stores "znver5" under "cpu". A mark line without a colon is a plain remark and is
      // dropped, and a repeated key keeps its last value.
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const std::size_t key_start = line.find_first_not_of(' ', 1);
        const std::size_t value_start = line.find_first_not_of(' ', colon + 1);
        table.about_[line.substr(key_start, colon - key_start)] =
            value_start == std::string::npos ? "" : line.substr(value_start);
      }
      continue;
    }
    const std::vector<std::string> cells = split(line, '\t');
    // The first line that is neither empty nor marked is the header; the later ones are rows.
    if (header.empty()) {
      header = cells;
      continue;
    }
    // Equal counts let the loop below index header and cells together.
    if (cells.size() != header.size()) {
      error = "line " + std::to_string(line_number) + " has " + std::to_string(cells.size()) + " cells, the header " +
              std::to_string(header.size());
      return std::nullopt;
    }
    Fields fields;
    for (std::size_t i = 0; i < cells.size(); ++i) fields[header[i]] = cells[i];
    std::optional<ModelRow> row = row_of(fields, error);
    if (!row) {
      error = formatted("line %d: %s", line_number, error.c_str());
      return std::nullopt;
    }
    table.rows_.push_back(std::move(*row));
  }
  if (header.empty()) {
    error = "no header line";
    return std::nullopt;
  }
  return table;
}

std::optional<ModelTable> ModelTable::load(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return std::nullopt;
  }
  std::optional<ModelTable> table = parse(in, error);
  if (!table) error = path + ": " + error;
  return table;
}

const ModelRow* ModelTable::find(std::string_view entry_form) const {
  for (const ModelRow& row : rows_) {
    if (row.entry_form == entry_form) return &row;
  }
  return nullptr;
}

std::string ModelTable::about(std::string_view key) const {
  const auto it = about_.find(key);
  return it == about_.end() ? "" : it->second;
}

std::string model_source(const ModelTable& table) {
  if (table.about("cpu") == kNoModelCpu) return "no model: " + table.about("why");
  const std::string note = table.about("note");
  const std::string unmodelled = table.about("unmodelled");
  return "llvm-mca " + table.about("llvm-mca") + " for " + table.about("cpu") + (note.empty() ? "" : " (" + note + ")") +
         (unmodelled.empty() ? "" : "; no model for " + unmodelled);
}

Models load_models(const std::string& path) {
  Models models{path, std::nullopt, ""};
  // The reason that stands when `path` is empty; load replaces it when it fails.
  std::string error = "this build made no model table";
  if (!path.empty()) models.table = ModelTable::load(path, error);
  models.source = models.table ? model_source(*models.table) : "no model: " + error;
  // Comes after model_source, which still needs the table's "why" for the text.
  if (models.table && models.table->about("cpu") == kNoModelCpu) models.table.reset();
  return models;
}

std::uint64_t loop_fingerprint(std::span<const unsigned char> loop,
                               const std::vector<std::pair<std::size_t, std::size_t>>& relocated) {
  std::uint64_t hash = kFnvOffset;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    bool masked = false;
    // Testing i >= offset first keeps the subtraction from wrapping, and subtracting avoids the
    // sum offset + size, which could overflow. A span 12+4 masks bytes 12 to 15.
    for (const auto& [offset, size] : relocated) masked = masked || (i >= offset && i - offset < size);
    // A masked byte still takes its multiplication, so the loop's length counts in the hash. The
    // product wraps modulo 2^64, as FNV intends.
    hash = (hash ^ (masked ? 0u : loop[i])) * kFnvPrime;
  }
  return hash;
}

Model model_of(const ModelTable& table, std::string_view entry_form, const Code& code) {
  const ModelRow* row = table.find(entry_form);
  if (!row) return {ModelStatus::missing, nullptr};
  // The row may come from another build: read only inside the segment that holds the entry form.
  const auto address = [](const unsigned char* p) { return reinterpret_cast<std::intptr_t>(p); };
  // Worked out in integers, because a pointer moved outside its segment by an outdated offset
  // would be undefined behaviour even if never read.
  const std::intptr_t loop_start = address(code.entry) + row->loop_offset;
  const std::intptr_t loop_end = loop_start + static_cast<std::intptr_t>(row->loop_bytes);
  const std::intptr_t readable_start = address(code.readable.data());
  const std::intptr_t readable_end = readable_start + static_cast<std::intptr_t>(code.readable.size());
  // code_of leaves `entry` null when it finds no segment, and that case ends here as stale.
  // loop_end may equal readable_end, both being one past the last byte.
  if (!code.entry || loop_start < readable_start || loop_end > readable_end) return {ModelStatus::stale, row};
  const std::span<const unsigned char> loop(code.entry + row->loop_offset, row->loop_bytes);
  if (loop_fingerprint(loop, row->relocated) != row->fingerprint) return {ModelStatus::stale, row};
  // Reached only after the hash matched, so a row without figures whose code has changed is
  // reported as stale, not as unmodelled.
  return {row->no_model.empty() ? ModelStatus::current : ModelStatus::unmodelled, row};
}

namespace {

bool has_trait(const ModelRow& row, std::string_view trait) {
  // Compares whole names, so a trait that merely contains another's name does not match.
  for (const std::string& t : split(row.traits, ',')) {
    if (t == trait) return true;
  }
  return false;
}

}  // namespace

// The first matching cause wins, so the order of the tests is part of the result. With a tolerance
// of 0.20, a ratio of 1.1 gives "", 1.5 takes the slower branch and 0.7 the faster one. The views
// returned are of string literals and never dangle.
std::string_view disagreement(const ModelRow& row, double measured_over_model, const RowContext& context) {
  constexpr std::string_view kMemory = "memory: mca assumes every access hits L1";
  if (std::abs(measured_over_model - 1.0) <= kModelTolerance) return "";
  if (measured_over_model > 1.0) {
    if (has_trait(row, "gather")) return "gathers: mca costs them far too low";
    if (has_trait(row, "scatter")) return "scatters: mca costs them far too low";
    // A split line costs the calibrated bandwidth too, so it comes before the bandwidth.
    if (has_trait(row, "wide_access") && context.lines_split) return "line splits";
    if (context.bandwidth_bound) return kMemory;
    if (has_trait(row, "chain_on_busy_pipe")) return "add chains compete with shuffles for pipes";
    if (context.beyond_l1) return kMemory;
    // The row's own bound, from this core's calibration, already lies above the model.
    if (context.bound_over_model > 1.0 + kModelTolerance) return "calibrated: this core is slower than mca's tables";
  } else {
    if (has_trait(row, "lane_moves")) return "lane moves and vmovss cost less than mca says";
    // Zero means that there is no bound, so it must not pass for a very fast core. A bound of 0.7
    // explains the row; one of 0.9 lies within the tolerance and does not.
    if (context.bound_over_model > 0.0 && context.bound_over_model < 1.0 - kModelTolerance) {
      return "calibrated: this core is faster than mca's tables";
    }
  }
  return "unknown";
}

ModelCell model_cell(const ModelTable& table, std::string_view entry_form, const Code& code,
                     double measured_core_cycles_per_element, const RowContext& context) {
  const Model model = model_of(table, entry_form, code);
  ModelCell cell;
  cell.status = model.status;
  if (model.status == ModelStatus::unmodelled) cell.reason = "no model: " + model.row->no_model;
  // Stale and missing rows leave here with zero figures and no reason.
  if (model.status != ModelStatus::current) return cell;
  cell.cycles_per_element = model.row->cycles_per_element;
  cell.bottleneck = model.row->bottleneck;
  // Zero stands for a row that was not measured. Otherwise, 0.5 measured cycles over 0.4 modelled
  // ones give 1.25, beyond the tolerance, so a reason is looked for.
  if (measured_core_cycles_per_element > 0.0) {
    cell.measured_over_model = measured_core_cycles_per_element / cell.cycles_per_element;
    cell.reason = std::string(disagreement(*model.row, cell.measured_over_model, context));
  }
  return cell;
}

std::string model_text(const ModelCell& cell) {
  if (cell.status == ModelStatus::stale) return "stale";
  if (cell.status == ModelStatus::missing || cell.status == ModelStatus::unmodelled) return "-";
  return formatted("%.4f", cell.cycles_per_element);
}

namespace {

struct SegmentSearch {
  std::uintptr_t address;
  Code found;
};

// dl_iterate_phdr calls this once for each loaded object until it returns nonzero. An object's
// segment addresses are relative to its load address, hence the sum; the range includes its start
// but not its end.
int find_segment(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<SegmentSearch*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type != PT_LOAD || search->address < start || search->address >= start + segment.p_memsz) continue;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the loader names a segment by its address, a number
    search->found.readable = {reinterpret_cast<const unsigned char*>(start), segment.p_memsz};
    return 1;
  }
  return 0;
}

}  // namespace

Code code_of(const void* entry) {
  SegmentSearch search{reinterpret_cast<std::uintptr_t>(entry), {}};
  search.found.entry = static_cast<const unsigned char*>(entry);
  dl_iterate_phdr(find_segment, &search);
  // Clears the entry so that an address outside the loaded segments gives an empty Code, not a
  // start without bounds.
  if (search.found.readable.empty()) search.found.entry = nullptr;
  return search.found;
}

}  // namespace vorn::bench
