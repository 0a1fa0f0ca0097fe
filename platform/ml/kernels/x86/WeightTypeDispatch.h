#pragma once
// What the instruction sets' kernels share of their dispatch: the switch from a matrix's weight type to
// the kernels' template argument, and how a streaming product walks its rows of x (groups of four, then
// two, then one, each group run through the kernel's own streamRows<T, R>). Header-only and free of intrinsics, so each
// kernel's source instantiates it with its own instruction set.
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

// Calls f.operator()<T>() for the weight type `type` names: the one switch from a matrix's run-time type
// to the kernels' compile-time one.
template <class F>
void forWeightType(WeightType type, F&& f) {
  switch (type) {
    case WeightType::f16:
      f.template operator()<WeightType::f16>();
      break;
    case WeightType::bf16:
      f.template operator()<WeightType::bf16>();
      break;
    case WeightType::f32:
      f.template operator()<WeightType::f32>();
      break;
    case WeightType::s8:
      f.template operator()<WeightType::s8>();
      break;
  }
}

template <class Rows>
void streamRowGroupsOfAnyType(const LinearArgs& a, Rows rows) {
  forWeightType(a.w.type, [&]<WeightType T>() { streamRowGroups<T>(a, rows); });
}

}  // namespace quindle::platform::ml::kernels::x86
