#include "ph/barcode.h"

namespace qm::ph {

template struct Barcode<float>;
template struct Barcode<double>;

}  // namespace qm::ph
