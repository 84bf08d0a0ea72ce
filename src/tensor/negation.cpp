#include "tensor/family_types.h"
#include "tensor/negation_impl.h"

// Negation and the reflected number operators exist for number elements;
// exact equality for every element of the family.
#define QM_INSTANTIATE(Key, ...) QM_INSTANTIATE_NEGATION(__VA_ARGS__)
QM_NUMERIC_ELEMENT_TYPES(QM_INSTANTIATE)
#undef QM_INSTANTIATE
#define QM_INSTANTIATE(Key, ...) QM_INSTANTIATE_ARRAY_EQUAL(__VA_ARGS__)
QM_PCF_ELEMENT_TYPES(QM_INSTANTIATE)
QM_POINT_CLOUD_ELEMENT_TYPES(QM_INSTANTIATE)
#undef QM_INSTANTIATE
