/*
 * Describes a ".bin" image without a box: reads it whole as a snapshot, lists its partitions as
 * the split cuts them, and totals the bytes a clean download moves each way.
 */
#include "zmdownload/bin_image_facts.h"

#include <vector>

#include "platform/file_snapshot.h"
#include "zmdownload/image_split.h"

TImageFacts DescribeBinImage(const std::string& path) {
  TImageFacts facts;
  facts.method = "ZModem download (.bin)";
  TFileSnapshot image;
  std::string why;
  const TFileRefusal refusal = image.Read(path, kMaxImageSize, &why);
  // A file too large gets the shared text; any other refusal carries the snapshot's own reason.
  if (refusal == TFileRefusal::TooLarge) {
    facts.refusal = kImageTooLargeText;
    return facts;
  }
  if (refusal != TFileRefusal::None) {
    facts.refusal = why;
    return facts;
  }
  facts.checks = {"a regular file of at most 16,646,143 bytes (254 partitions of 64 KiB)"};
  facts.assumptions = {"a box that asks for image 0, then for each partition in order",
                       "a clean line: no frame repeated"};

  // The partitions as the split cuts them.
  facts.tableName = "partitions";
  facts.columns = {"index", "size", "loadAddress"};
  // Uses the same PartitionSizes and load-address formula as SplitImage and SplitPartitionHeader,
  // so this table matches the work files the download sends.
  const std::vector<uint32_t> sizes = PartitionSizes(image.Size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    facts.rows.push_back({TImageFacts::Number(static_cast<int64_t>(i)),
                          TImageFacts::Number(sizes[i]),
                          TImageFacts::Number(kFirstLoadAddress + i * kLoadAddressStep)});
  }
  const TLineBytes bytes = BinDownloadLineBytes(image.Data(), image.Size());
  facts.bytesToBox = bytes.toBox;
  facts.bytesFromBox = bytes.fromBox;
  return facts;
}
