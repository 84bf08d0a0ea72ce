#include "tensor/family_types.h"
#include "tensor/negation_impl.h"

// Negation and the reflected number operations exist for numbers only;
// equality for every element type of the family.
#define QM_INSTANTIATE(Key, ...) QM_INSTANTIATE_NEGATION(__VA_ARGS__)
QM_NUMERIC_ELEMENT_TYPES(QM_INSTANTIATE)
#undef QM_INSTANTIATE
#define QM_INSTANTIATE(Key, ...) QM_INSTANTIATE_ARRAY_EQUAL(__VA_ARGS__)
QM_TENSOR_FAMILY_TYPES(QM_INSTANTIATE)
#undef QM_INSTANTIATE
