/*
 * Computes the strides that let a tensor be read in a larger shape without copying, and checks
 * that an in-place result keeps its left operand's shape. Either mismatch is thrown as
 * std::invalid_argument, with the shapes in the message.
 */
#include "tensor/broadcast.h"

#include <stdexcept>
#include <string>

#include "tensor/shape_text.h"

namespace qm {

std::vector<std::int64_t> broadcast_strides(const std::vector<std::size_t>& shape,
                                            const std::vector<std::int64_t>& strides,
                                            const std::vector<std::size_t>& target) {
  if (target.size() < shape.size())
    throw std::invalid_argument("Cannot broadcast shape " + shape_to_string(shape) + " to " +
                                shape_to_string(target) + ": target has fewer dimensions");
  // A view whose element count does not fit in 64 bits could not be walked.
  detail::checked_element_count(target);
  // Shapes align at their last axes, and the length check above keeps this subtraction from
  // wrapping. Shape {3, 1} with strides {1, 3} in target {2, 3, 4} has lead 1 and yields {0, 1,
  // 0}.
  const std::size_t lead = target.size() - shape.size();
  std::vector<std::int64_t> out(target.size(), 0);
  for (std::size_t k = 0; k < shape.size(); ++k) {
    if (shape[k] == target[lead + k])
      out[lead + k] = strides[k];
    else if (shape[k] != 1)
      throw std::invalid_argument("Cannot broadcast shape " + shape_to_string(shape) + " to " +
                                  shape_to_string(target));
  }
  return out;
}

void check_inplace_shape(const std::vector<std::size_t>& broadcast,
                         const std::vector<std::size_t>& lhs) {
  if (broadcast != lhs)
    throw std::invalid_argument("Cannot broadcast in-place: output shape " +
                                shape_to_string(broadcast) + " differs from LHS shape " +
                                shape_to_string(lhs));
}

}  // namespace qm
