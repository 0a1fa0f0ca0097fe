#pragma once
// How a streaming product walks its rows of x, shared by the instruction sets' kernels: groups of four,
// then two, then one, each group run through the kernel's own streamRows<T, R> for the weight type the
// matrix holds. Header-only and free of intrinsics, so each kernel's source instantiates it with its own
// instruction set.
#include <cstddef>

#include "platform/ml/kernels/Matmul.h"

namespace quindle::platform::ml::kernels::x86 {

// `rows` is a generic callable taking <WeightType T, int R> and (first row): it runs rows
// [row0, row0 + R) of x over the weight rows the caller chose.
template <WeightType T, class Rows>
void streamRowGroups(const LinearArgs& a, Rows& rows) {
  int i = 0;
  for (; i + 4 <= a.m; i += 4) rows.template operator()<T, 4>(i);
  for (; i + 2 <= a.m; i += 2) rows.template operator()<T, 2>(i);
  for (; i < a.m; ++i) rows.template operator()<T, 1>(i);
}

template <class Rows>
void streamRowGroupsOfAnyType(const LinearArgs& a, Rows rows) {
  switch (a.w.type) {
    case WeightType::f16:
      streamRowGroups<WeightType::f16>(a, rows);
      break;
    case WeightType::bf16:
      streamRowGroups<WeightType::bf16>(a, rows);
      break;
    case WeightType::f32:
      streamRowGroups<WeightType::f32>(a, rows);
      break;
    case WeightType::s8:
      streamRowGroups<WeightType::s8>(a, rows);
      break;
  }
}

}  // namespace quindle::platform::ml::kernels::x86
