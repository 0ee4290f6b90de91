#pragma once
// Script variables: one record per variable number 0..V, each an array of 64-bit integers,
// doubles or Shift-JIS texts with up to eight dimensions (a scalar has one element).
//
// Elements are addressed by a 64-bit offset in row-major order. Every accessor is safe for
// any offset: a read outside 0..count-1 gives 0 (or the empty text), a write does nothing.
// Texts keep their buffers when overwritten, so a warm variable is assigned without
// allocating.
//
// Threads: main thread only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace koromi::vm {

enum class VarType : uint8_t { None = 0, Integer = 1, Float = 2, Text = 3 };

inline constexpr int kMaxDimensions = 8;
inline constexpr int64_t kMaxElements = 4000000;
inline constexpr uint32_t kFirstUserVariable = 1000;

struct Variable {
  uint8_t cls = 0;  // reset group 1..4 (from kmv.kbn)
  VarType type = VarType::None;
  uint8_t dims = 0;
  int32_t sizes[kMaxDimensions] = {};
  int64_t count = 0;
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> texts;

  bool in_range(int64_t offset) const { return offset >= 0 && offset < count; }
};

// Result of computing an element count from dimension sizes.
enum class CountStatus { Ok, TooMany, Empty };
CountStatus element_count(const int32_t* sizes, int dims, int64_t& count);

class Variables {
 public:
  // Allocates records 0..highest, all undefined.
  void reset(int32_t highest);
  size_t size() const { return m_vars.size(); }
  // The records themselves, for the fast runner's reads of scalar integers.
  Variable* records() { return m_vars.data(); }

  Variable* get(uint32_t number) { return number < m_vars.size() ? &m_vars[number] : nullptr; }
  const Variable* get(uint32_t number) const { return number < m_vars.size() ? &m_vars[number] : nullptr; }
  VarType type_of(uint32_t number) const {
    auto v = get(number);
    return v ? v->type : VarType::None;
  }

  // User-variable element access (no system-variable readers here).
  int64_t read_int(uint32_t number, int64_t offset) const;
  double read_float(uint32_t number, int64_t offset) const;
  std::string_view read_text(uint32_t number, int64_t offset) const;

  // Write results: Ok, or WrongType (error 101140 for the caller to report).
  enum class WriteStatus { Ok, WrongType };
  WriteStatus write_int(uint32_t number, int64_t offset, int64_t value);
  WriteStatus write_double(uint32_t number, int64_t offset, double value);
  WriteStatus write_text(uint32_t number, int64_t offset, std::string_view text);

  // (Re)creates the storage of a variable whose dims/sizes are set: every element gets the
  // value. Returns the count status; on failure the variable keeps no storage.
  CountStatus initialise_int(Variable& v, int64_t value);
  CountStatus initialise_float(Variable& v, double value);
  CountStatus initialise_text(Variable& v, std::string_view value);

 private:
  std::vector<Variable> m_vars;
};

// Frees the storage of a variable and sets its type and count (0 elements).
void clear_storage(Variable& v);

}  // namespace koromi::vm
