// Build-time generator of the embedded asset set: every file under the front end's
// output folder, Brotli-compressed, with a perfect-hash table over the path keys.
//
//   orvanta_asset_gen <dist folder> <output .cpp>
//   orvanta_asset_gen --embed <file> <symbol> <output .cpp>   (one raw file as a byte array)
//   orvanta_asset_gen --ico <output .ico> <png>...             (PNG images packed as one icon)
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/perfect_hash.h"

namespace fs = std::filesystem;
using orvanta::assets::kEmptySlot;
using orvanta::assets::perfect_hash;

namespace {

struct Input {
  std::string key;
  std::string bytes;
  std::string compressed;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool is_text_like(const std::string& key) {
  for (const char* ext :
       {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map", ".xml", ".webmanifest"}) {
    const std::string e(ext);
    if (key.size() >= e.size() && key.compare(key.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

std::string compress(const std::string& bytes, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                             text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 32 == 31) out << '\n';
  }
}

// Escapes a key for a C++ string literal (keys are paths: plain text, but stay safe).
std::string literal(const std::string& key) {
  std::ostringstream out;
  out << '"';
  for (const char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || b < 0x20 || b >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", b);
      out << buf;
    } else {
      out << c;
    }
  }
  out << '"';
  return out.str();
}

// Finds per-bucket seeds so that every key lands on its own slot.
bool build_table(const std::vector<Input>& inputs, std::size_t slot_count, std::size_t bucket_count,
                 std::vector<std::uint32_t>& seeds, std::vector<std::uint32_t>& slots) {
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::uint32_t i = 0; i < inputs.size(); ++i) {
    buckets[perfect_hash(inputs[i].key, 0) % bucket_count].push_back(i);
  }
  std::vector<std::uint32_t> order(bucket_count);
  for (std::uint32_t i = 0; i < bucket_count; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return buckets[a].size() > buckets[b].size(); });

  seeds.assign(bucket_count, 0);
  slots.assign(slot_count, kEmptySlot);
  for (const std::uint32_t b : order) {
    if (buckets[b].empty()) continue;
    bool placed = false;
    for (std::uint32_t seed = 1; seed < 1'000'000 && !placed; ++seed) {
      std::vector<std::size_t> chosen;
      bool ok = true;
      for (const std::uint32_t item : buckets[b]) {
        const std::size_t slot = perfect_hash(inputs[item].key, seed) % slot_count;
        if (slots[slot] != kEmptySlot || std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) {
          ok = false;
          break;
        }
        chosen.push_back(slot);
      }
      if (!ok) continue;
      for (std::size_t k = 0; k < chosen.size(); ++k) slots[chosen[k]] = buckets[b][k];
      seeds[b] = seed;
      placed = true;
    }
    if (!placed) return false;
  }
  return true;
}

void write_output(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int generate_asset_set(const fs::path& dist, const fs::path& output) {
  std::vector<Input> inputs;
  if (fs::is_directory(dist)) {
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
      if (!entry.is_regular_file()) continue;
      Input input;
      input.key = "/" + fs::relative(entry.path(), dist).generic_string();
      input.bytes = read_file(entry.path());
      inputs.push_back(std::move(input));
    }
  } else {
    std::cerr << "orvanta_asset_gen: warning: " << dist << " is not a folder; the asset set is empty\n";
  }
  std::sort(inputs.begin(), inputs.end(), [](const Input& a, const Input& b) { return a.key < b.key; });
  for (auto& input : inputs) input.compressed = compress(input.bytes, is_text_like(input.key));

  const std::size_t n = inputs.size();
  const std::size_t bucket_count = std::max<std::size_t>(1, (n + 3) / 4);
  std::vector<std::uint32_t> seeds, slots;
  std::size_t slot_count = std::max<std::size_t>(1, n);
  while (!build_table(inputs, slot_count, bucket_count, seeds, slots)) ++slot_count;

  std::ostringstream out;
  out << "// Generated by orvanta_asset_gen from the front end's build output. Do not edit.\n"
      << "#include \"assets/generated_table.h\"\n\n"
      << "namespace orvanta::assets::generated {\n\n"
      << "alignas(16) static const unsigned char kBlobData[] = {\n";
  std::uint32_t offset = 0;
  std::vector<std::uint32_t> offsets;
  for (const auto& input : inputs) {
    offsets.push_back(offset);
    write_bytes(out, input.compressed);
    out << '\n';
    offset += static_cast<std::uint32_t>(input.compressed.size());
  }
  out << "0};\n\n";
  out << "static const StoredAsset kAssetData[] = {\n";
  for (std::size_t i = 0; i < n; ++i) {
    out << "  {" << literal(inputs[i].key) << ", " << offsets[i] << "u, " << inputs[i].compressed.size()
        << "u, " << inputs[i].bytes.size() << "u},\n";
  }
  if (n == 0) out << "  {\"\", 0u, 0u, 0u},\n";
  out << "};\n\n";
  out << "static const std::uint32_t kSeedData[] = {";
  for (const auto s : seeds) out << s << "u,";
  out << "};\n";
  out << "static const std::uint32_t kSlotData[] = {";
  for (const auto s : slots) out << s << "u,";
  out << "};\n\n";
  out << "const Table kTable{kBlobData, kAssetData, " << n << "u, kSeedData, " << seeds.size()
      << "u, kSlotData, " << slots.size() << "u};\n\n";
  out << "}  // namespace orvanta::assets::generated\n";
  write_output(output, out.str());

  std::size_t total_in = 0, total_out = 0;
  for (const auto& input : inputs) {
    total_in += input.bytes.size();
    total_out += input.compressed.size();
  }
  std::cout << "orvanta_asset_gen: " << n << " files, " << total_in << " bytes, " << total_out
            << " bytes compressed\n";
  return 0;
}

int embed_file(const fs::path& file, const std::string& symbol, const fs::path& output) {
  const std::string bytes = read_file(file);
  std::ostringstream out;
  out << "// Generated by orvanta_asset_gen from " << file.filename().string() << ". Do not edit.\n"
      << "#include <cstddef>\n\n"
      << "extern const unsigned char " << symbol << "[];\n"
      << "extern const std::size_t " << symbol << "_size;\n"
      << "alignas(16) const unsigned char " << symbol << "[] = {\n";
  write_bytes(out, bytes);
  out << "0};\n"
      << "const std::size_t " << symbol << "_size = " << bytes.size() << ";\n";
  write_output(output, out.str());
  return 0;
}

std::uint32_t read_be32(const std::string& bytes, std::size_t at) {
  return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An .ico file whose images are PNG-compressed (Windows Vista and later read these):
// ICONDIR, one ICONDIRENTRY per image, then the PNG files as they are.
int pack_icon(const fs::path& output, const std::vector<fs::path>& pngs) {
  std::vector<std::string> images;
  for (const auto& png : pngs) {
    std::string bytes = read_file(png);
    if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
      throw std::runtime_error(png.string() + " is not a PNG file");
    }
    const std::uint32_t width = read_be32(bytes, 16);
    const std::uint32_t height = read_be32(bytes, 20);
    if (width == 0 || width > 256 || height == 0 || height > 256) {
      throw std::runtime_error(png.string() + " is larger than an icon image may be");
    }
    images.push_back(std::move(bytes));
  }
  std::string out;
  put_le(out, 0, 2);  // reserved
  put_le(out, 1, 2);  // type: icon
  put_le(out, static_cast<std::uint32_t>(images.size()), 2);
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& image : images) {
    const std::uint32_t width = read_be32(image, 16);
    const std::uint32_t height = read_be32(image, 20);
    out += static_cast<char>(width == 256 ? 0 : width);  // 0 means 256
    out += static_cast<char>(height == 256 ? 0 : height);
    put_le(out, 0, 1);   // no palette
    put_le(out, 0, 1);   // reserved
    put_le(out, 1, 2);   // colour planes
    put_le(out, 32, 2);  // bits per pixel
    put_le(out, static_cast<std::uint32_t>(image.size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<std::uint32_t>(image.size());
  }
  for (const auto& image : images) out += image;
  write_output(output, out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 4 && std::string(argv[1]) == "--ico") {
      return pack_icon(argv[2], std::vector<fs::path>(argv + 3, argv + argc));
    }
    if (argc == 5 && std::string(argv[1]) == "--embed") return embed_file(argv[2], argv[3], argv[4]);
    if (argc == 3) return generate_asset_set(argv[1], argv[2]);
    std::cerr << "usage: orvanta_asset_gen <dist folder> <output.cpp>\n"
                 "       orvanta_asset_gen --embed <file> <symbol> <output.cpp>\n"
                 "       orvanta_asset_gen --ico <output.ico> <png>...\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "orvanta_asset_gen: " << e.what() << '\n';
    return 1;
  }
}
