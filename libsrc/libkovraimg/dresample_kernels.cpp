// The row kernels of the filtered plane resampling for the baseline
// instruction set; every machine can run these.

#define KOV_RESAMPLE_NAMESPACE kov_resample_baseline
#define KOV_RESAMPLE_VECTOR_BYTES 16
#include "dresample_kernels.h"
