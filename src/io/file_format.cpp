/*
 * Writes and checks the prefix that opens a binary data file, and finds the type code of a loaded
 * tensor. Writer and reader walk the same fields in the same order, so a change to one needs the
 * matching change in the other. The reader throws at the first field that does not fit.
 */
#include "io/file_format.h"

#include <stdexcept>

namespace qm {

namespace {

// Texts recorded in every header; readers skip them.
constexpr const char* kLibraryVersion = "0.4.4";
constexpr const char* kBuildDate = "30/06/2026";
constexpr const char* kOperatingSystem = "linux";
constexpr const char* kProcessor = "x86_64";

}  // namespace

std::string data_type_code_to_string(DataTypeCode code) {
  return "(" + std::to_string(static_cast<std::int32_t>(code.kind)) + ", " +
         std::to_string(static_cast<std::int32_t>(code.bits)) + ")";
}

void write_file_header(std::ostream& os) {
  os.write(reinterpret_cast<const char*>(kFileMagic), sizeof kFileMagic);
  if (os.bad()) throw_bad_stream();
  os.put(kLittleEndianMarker);
  if (os.bad()) throw_bad_stream();
  write_u32(os, kFormatVersion);
  write_text(os, kLibraryVersion);
  write_text(os, kBuildDate);
  // The platform text's bytes are tested by the caller's next write.
  write_text(os, std::string(kOperatingSystem) + "-" + kProcessor);
}

void read_file_header(std::istream& is) {
  char magic[sizeof kFileMagic];
  is.read(magic, sizeof magic);
  // Tested before the comparison, which would otherwise look at bytes that were never filled in.
  if (static_cast<std::size_t>(is.gcount()) != sizeof magic) throw_unexpected_eof();
  for (std::size_t k = 0; k < sizeof magic; ++k)
    if (static_cast<unsigned char>(magic[k]) != kFileMagic[k])
      throw std::runtime_error("Unrecognized file format.");

  char marker;
  // A single byte reads alike in either byte order, so it can be judged before read_u32 takes four
  // bytes in native order.
  is.read(&marker, 1);
  if (is.gcount() != 1) throw_unexpected_eof();
  if (marker != kLittleEndianMarker)
    throw std::runtime_error(
        "Data were saved on a platform with different endianness and cannot be read on this "
        "platform. If you need to move data in this way, please file an issue.");

  const std::uint32_t version = read_u32(is);
  // The version decides how many texts follow, so it is settled before any of them is skipped.
  if (version < kOldestFormatVersion || version > kFormatVersion)
    throw std::runtime_error("Input file has format version " +
                             std::to_string(static_cast<std::int32_t>(version)) +
                             ". This version of quillmoth reads format versions 1 through " +
                             std::to_string(kFormatVersion) + ".");

  read_length_prefixed_string(is);  // library version
  read_length_prefixed_string(is);  // build date
  // A version 1 header ends after two texts; reading a third would consume the format type that
  // follows.
  if (version >= 2) read_length_prefixed_string(is);  // platform
}

DataTypeCode data_type_code(const TensorVariant& tensor) {
  // The held alternative picks the code by its element type: a Tensor<float> gives (1, 32).
  return std::visit(
      [](const auto& t) {
        using E = typename std::decay_t<decltype(t)>::value_type;
        return FileTypeCode<E>::value;
      },
      tensor);
}

}  // namespace qm
