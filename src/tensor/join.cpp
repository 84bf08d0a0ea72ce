/*
 * Compiles concatenate and stack for the types in QM_TENSOR_FAMILY_TYPES, dropping each Key.
 */
#include "tensor/family_types.h"
#include "tensor/join_impl.h"

#define QM_INSTANTIATE(Key, ...) QM_INSTANTIATE_JOIN(__VA_ARGS__)
QM_TENSOR_FAMILY_TYPES(QM_INSTANTIATE)
#undef QM_INSTANTIATE
