#include "vm/variables.h"

#include <cstdint>

namespace koromi::vm {

namespace {
// Truncation toward zero; NaN and values outside the 64-bit range give INT64_MIN, as the
// processor's conversion does, instead of undefined behaviour.
int64_t truncate(double d) {
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return int64_t(d);
}
}  // namespace

CountStatus element_count(const int32_t* sizes, int dims, int64_t& count) {
  // A size of 0 or below makes the array empty wherever it stands (the product of the
  // sizes would be 0, or a count of elements that cannot be addressed, for two negative
  // sizes); only then is the product compared with the limit. The product saturates just
  // above the limit, so eight sizes of up to 2^31 cannot overflow.
  for (int d = 0; d < dims; ++d) {
    if (sizes[d] <= 0) {
      count = 0;
      return CountStatus::Empty;
    }
  }
  int64_t n = 1;
  for (int d = 0; d < dims; ++d) {
    n *= sizes[d];
    if (n > kMaxElements) {
      count = n;
      return CountStatus::TooMany;
    }
  }
  count = n;
  return CountStatus::Ok;
}

void clear_storage(Variable& v) {
  v.ints = {};
  v.floats = {};
  v.texts = {};
  v.count = 0;
}

void Variables::reset(int32_t highest) {
  m_vars.clear();
  m_vars.resize(size_t(highest < 0 ? 0 : highest) + 1);
}

int64_t Variables::read_int(uint32_t number, int64_t offset) const {
  const Variable* v = get(number);
  if (!v || !v->in_range(offset)) return 0;
  switch (v->type) {
    case VarType::Integer:
      return v->ints[size_t(offset)];
    case VarType::Float:
      return truncate(v->floats[size_t(offset)]);
    default:
      return 0;
  }
}

double Variables::read_float(uint32_t number, int64_t offset) const {
  const Variable* v = get(number);
  if (!v || !v->in_range(offset)) return 0.0;
  switch (v->type) {
    case VarType::Integer:
      return double(v->ints[size_t(offset)]);
    case VarType::Float:
      return v->floats[size_t(offset)];
    default:
      return 0.0;
  }
}

std::string_view Variables::read_text(uint32_t number, int64_t offset) const {
  const Variable* v = get(number);
  // The empty text of an element that is not there still points at storage, so that
  // callers may hand its data to the C string functions.
  if (!v || v->type != VarType::Text || !v->in_range(offset)) return std::string_view("", 0);
  return v->texts[size_t(offset)];
}

Variables::WriteStatus Variables::write_int(uint32_t number, int64_t offset, int64_t value) {
  Variable* v = get(number);
  if (!v) return WriteStatus::Ok;
  if (v->type == VarType::Text) return WriteStatus::WrongType;
  if (!v->in_range(offset)) return WriteStatus::Ok;
  if (v->type == VarType::Integer)
    v->ints[size_t(offset)] = value;
  else if (v->type == VarType::Float)
    v->floats[size_t(offset)] = double(value);
  return WriteStatus::Ok;
}

Variables::WriteStatus Variables::write_double(uint32_t number, int64_t offset, double value) {
  Variable* v = get(number);
  if (!v) return WriteStatus::Ok;
  if (v->type == VarType::Text) return WriteStatus::WrongType;
  if (!v->in_range(offset)) return WriteStatus::Ok;
  if (v->type == VarType::Integer)
    v->ints[size_t(offset)] = truncate(value);
  else if (v->type == VarType::Float)
    v->floats[size_t(offset)] = value;
  return WriteStatus::Ok;
}

Variables::WriteStatus Variables::write_text(uint32_t number, int64_t offset, std::string_view text) {
  Variable* v = get(number);
  if (!v) return WriteStatus::Ok;
  if (v->type != VarType::Text) return WriteStatus::WrongType;
  if (!v->in_range(offset)) return WriteStatus::Ok;
  v->texts[size_t(offset)].assign(text);
  return WriteStatus::Ok;
}

namespace {
CountStatus prepare(Variable& v, VarType type) {
  int64_t count = 0;
  CountStatus status = element_count(v.sizes, v.dims, count);
  clear_storage(v);
  v.type = type;
  if (status == CountStatus::Ok) v.count = count;
  return status;
}
}  // namespace

CountStatus Variables::initialise_int(Variable& v, int64_t value) {
  CountStatus s = prepare(v, VarType::Integer);
  if (s == CountStatus::Ok) v.ints.assign(size_t(v.count), value);
  return s;
}

CountStatus Variables::initialise_float(Variable& v, double value) {
  CountStatus s = prepare(v, VarType::Float);
  if (s == CountStatus::Ok) v.floats.assign(size_t(v.count), value);
  return s;
}

CountStatus Variables::initialise_text(Variable& v, std::string_view value) {
  CountStatus s = prepare(v, VarType::Text);
  if (s == CountStatus::Ok) v.texts.assign(size_t(v.count), std::string(value));
  return s;
}

}  // namespace koromi::vm
