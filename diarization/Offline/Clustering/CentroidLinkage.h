#pragma once
// Hierarchical clustering with centroid linkage behind a small C entry point: the linkage the
// agglomerative step needs, with the clustering kit's calling convention and status codes.
//
// `features` holds n rows of dim 64-bit floats, row-major. On success (status 0) `out` holds n - 1
// rows of four doubles, in merge order: the smaller and the larger merged node id, the Euclidean
// distance between the two clusters' centroids, and the size of the new cluster. Leaves are 0 … n-1;
// the cluster made by row i is n + i. A merged cluster's centroid is the size-weighted mean of its
// two parts. Among equal distances the pair with the lowest slots is merged first.
//
// Memory is linear in n·dim (the centroids and a few arrays of n values); no n × n matrix is built.
// Reentrant: nothing is shared between calls.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  FASTCLUSTER_OK = 0,
  FASTCLUSTER_INVALID_ARGUMENT = 1,  // null pointer, or rows of no values
  FASTCLUSTER_TOO_LARGE = 2,         // n or dim at 2^31 or more
  FASTCLUSTER_OUTPUT_TOO_SMALL = 3,  // capacity below 4 × (n - 1)
  FASTCLUSTER_OUT_OF_MEMORY = 4,
  FASTCLUSTER_NUMERIC_ERROR = 5,  // a distance became NaN
  FASTCLUSTER_UNKNOWN_ERROR = 255,
};

// Checks, in this order: a null pointer (1); n = 0 (0, nothing written); dim = 0 (1); n or dim at
// 2^31 or more (2); capacity below 4 × (n - 1) doubles (3); n = 1 (0, nothing written). Then the
// linkage runs; its failures are 4, 5 or 255, and `out` may then hold some rows already written.
uint32_t fastcluster_compute_centroid_linkage(const double* features, size_t n, size_t dim, double* out,
                                              size_t capacity);

#ifdef __cplusplus
}
#endif
