/*
 * Checks, loads and publishes the retrieval indexes a manifest records. validate_retrieval_catalog
 * checks the descriptors against limits and the manifest's CAS tables, and
 * verify_retrieval_blob_file checks each blob file on disk. load_retrieval_indexes accepts a
 * stored envelope only when an index rebuilt from its table agrees with it field for field and
 * byte for byte. publish_retrieval_indexes stores every pending index as a blob and gives it a new
 * descriptor. collect_retrieval_descriptors refuses any pending write, so publishing must come
 * before it.
 */
#include "retrieval/catalog_seam.h"

#include <cerrno>
#include <set>
#include <string_view>

#include "base/exclusive.h"
#include "platform/fs.h"
#include "retrieval/envelope_bytes.h"
#include "retrieval/index_build.h"
#include "retrieval/retrieval_envelope.h"

namespace zq {

namespace {

// 64 MiB: the cap on the sum of all indexes' envelope bytes. It is enforced both when a catalog is
// validated and when one is published.
constexpr uint64_t kMaxRetrievalPayloadBytes = 67108864;
constexpr uint64_t kMaxDescriptorDocuments = 10000;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_digest_text(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

// The operating system's text of a failed file examination.
std::string os_error_text(const DbError& error) {
  // Io errors carry the system's own text, and any other error is formatted whole.
  return error.is(ErrorKind::Io) ? error.text() : format_error(error);
}

// The body as bytes, for comparing a decoded body with a rebuilt one.
Result<std::vector<uint8_t>> encode_body(const RetrievalIndexBody& body) {
  if (const auto* corpus = std::get_if<TextCorpus>(&body)) return encode_text_corpus(*corpus);
  return encode_vector_index(std::get<VectorIndex>(body));
}

}  // namespace

Status validate_retrieval_catalog(const Manifest& manifest) {
  const std::vector<Descriptor>& descriptors = manifest.retrieval_indexes;
  if (descriptors.size() > kMaxRetrievalDescriptors) {
    return fail(retrieval_corruption("too many catalog definitions"));
  }
  // Views into the manifest's own names, valid for as long as the manifest is. A repeated name
  // fails the insert and therefore its descriptor.
  std::set<std::string_view> names;
  uint64_t total = 0;
  for (const Descriptor& d : descriptors) {
    if (Status valid = validate_retrieval_index_definition(d.definition); !valid) {
      return fail(retrieval_corruption(format_error(valid.error())));
    }
    // Checked before the addition so that the running total can never wrap around.
    if (d.encoded_bytes > UINT64_MAX - total) {
      return fail(retrieval_corruption("catalog byte overflow"));
    }
    total += d.encoded_bytes;
    // The total is tested after each addition, so the descriptor that crosses the cap is the one
    // rejected. For example, a running total of 60 MiB plus a 6 MiB descriptor reaches 66 MiB and
    // fails. A generation may not exceed the manifest's clock.
    const bool valid = names.insert(d.definition.name).second && d.generation <= manifest.clock &&
                       d.encoded_bytes >= kMinRetrievalEnvelopeBytes &&
                       d.document_count <= kMaxDescriptorDocuments &&
                       d.encoded_bytes <= kMaxRetrievalEnvelopeBytes &&
                       total <= kMaxRetrievalPayloadBytes && d.cas_id < manifest.cas_hashes.size();
    if (!valid) return fail(retrieval_corruption("invalid descriptor for " + d.definition.name));
  }
  // When the CAS directory is empty these checks are skipped. Otherwise each descriptor needs a
  // directory entry whose length equals its encoded_bytes.
  if (!manifest.cas_dir.empty()) {
    for (const Descriptor& d : descriptors) {
      if (d.cas_id >= manifest.cas_dir.size()) {
        return fail(retrieval_corruption("missing retrieval CAS extent"));
      }
      if (manifest.cas_dir[d.cas_id].length != d.encoded_bytes) {
        return fail(retrieval_corruption(d.definition.name + " descriptor/CAS length mismatch"));
      }
    }
  }
  return ok();
}

Status verify_retrieval_blob_file(const std::filesystem::path& workspace,
                                  const Manifest& manifest) {
  for (const Descriptor& d : manifest.retrieval_indexes) {
    if (d.cas_id >= manifest.cas_hashes.size()) {
      return fail(retrieval_corruption("missing retrieval CAS hash"));
    }
    const std::string& hash = manifest.cas_hashes[d.cas_id];
    // This runs first, so the result of digest_from_hex is dereferenced only for 64 hexadecimal
    // characters.
    if (!is_digest_text(hash)) return fail(retrieval_corruption("invalid retrieval CAS hash"));
    // Blob files are named by the lower-case digest whatever case the catalog lists.
    const std::filesystem::path path = make_blob_path(workspace, *digest_from_hex(hash));
    Result<PathInfo> info = read_path_info(path);
    if (!info) {
      return fail(retrieval_corruption(d.definition.name + ": " + os_error_text(info.error())));
    }
    // A missing file is reported with ENOENT's text, in the same form as a failed examination.
    if (info->kind == PathKind::Missing) {
      return fail(retrieval_corruption(d.definition.name + ": " +
                                       os_error_text(DbError::io_os(ENOENT))));
    }
    // A directory or any other non-file at the blob path also fails as a size mismatch.
    if (info->kind != PathKind::File || info->size != d.encoded_bytes) {
      return fail(retrieval_corruption(d.definition.name + " blob/descriptor size mismatch"));
    }
  }
  return ok();
}

Result<RetrievalIndexMap> load_retrieval_indexes(PageCache& cache, const BlobStore& blobs,
                                                 const TableMap& tables, const Manifest& manifest) {
  RetrievalIndexMap loaded;
  for (const Descriptor& d : manifest.retrieval_indexes) {
    // Bounded by the blob store's own entry count, not by the manifest's hash list.
    if (d.cas_id >= blobs.entry_count()) {
      return fail(retrieval_corruption(
          format_error(DbError::cas_miss("id " + std::to_string(d.cas_id)))));
    }
    ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> blob, blobs.read_entry(d.cas_id));
    // Read and decode errors are returned unchanged. Only a failed rebuild is wrapped with the
    // index name.
    ZQ_ASSIGN_OR_RETURN(RetrievalEnvelope envelope, decode_retrieval_envelope(blob));

    Result<PersistentRetrievalIndex> rebuilt =
        build_retrieval_index(cache, blobs, tables, d.definition, manifest.clock);
    if (!rebuilt) {
      return fail(retrieval_corruption(d.definition.name + ": " + format_error(rebuilt.error())));
    }
    PersistentRetrievalIndex& index = *rebuilt;
    // The cheap checks come first. The two bodies are encoded and compared only when all of those
    // checks pass.
    bool agrees = compare_retrieval_index_definitions(envelope.definition, d.definition) &&
                  envelope.generation == d.generation &&
                  d.document_count == index.document_count() &&
                  blob.size() == d.encoded_bytes &&
                  envelope.source_digest == compute_source_digest(index);
    if (agrees) {
      ZQ_ASSIGN_OR_RETURN(const std::vector<uint8_t> stored_body, encode_body(envelope.body));
      ZQ_ASSIGN_OR_RETURN(const std::vector<uint8_t> rebuilt_body, encode_body(index.body));
      agrees = stored_body == rebuilt_body;
    }
    if (!agrees) {
      return fail(retrieval_corruption(d.definition.name +
                                       " is stale or disagrees with its authoritative table"));
    }
    // The loaded index takes its generation from the envelope and its rebuild count and published
    // descriptor from the manifest. It has nothing left to write.
    index.generation = envelope.generation;
    index.rebuild_count = d.rebuild_count;
    index.published = d;
    index.pending_write = false;
    loaded.insert_or_assign(d.definition.name, std::move(index));
  }
  return loaded;
}

Status publish_retrieval_indexes(Database& db) {
  // Pass 1: encode what changed and check the total; nothing is stored or changed on failure.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> encoded;
  uint64_t total = 0;
  // Unchanged indexes also count: each adds its published encoded_bytes, so the 64 MiB cap covers
  // the whole catalog and not just this publish.
  for (const auto& [name, index] : db.retrieval_indexes) {
    uint64_t size = 0;
    if (index.pending_write) {
      ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> envelope, encode_retrieval_envelope(index));
      size = envelope.size();
      encoded.emplace_back(name, std::move(envelope));
    } else {
      if (!index.published) return fail(retrieval_corruption("missing published descriptor"));
      size = index.published->encoded_bytes;
    }
    if (size > UINT64_MAX - total) return fail(retrieval_corruption("catalog size overflow"));
    total += size;
    if (total > kMaxRetrievalPayloadBytes) {
      return fail(DbError::resource_limit("active retrieval payloads exceed 64 MiB"));
    }
  }
  // With nothing pending, the storage guard is never taken and no blob is written.
  if (encoded.empty()) return ok();

  // Pass 2: store each envelope and give its index the new descriptor.
  const Durability durability =
      db.workspace && db.atomic_manifest ? Durability::Flushed : Durability::Unflushed;
  // Held for the rest of the function, across every put_blob.
  ExclusiveUse use(db.storage_guard, "database storage");
  for (auto& [name, envelope] : encoded) {
    ZQ_ASSIGN_OR_RETURN(const uint64_t cas_id, db.blobs.put_blob(envelope, durability));
    // Looked up again by name, because `encoded` keeps names and not references into the map.
    const auto it = db.retrieval_indexes.find(name);
    if (it == db.retrieval_indexes.end()) {
      return fail(retrieval_corruption("catalog changed while encoding"));
    }
    PersistentRetrievalIndex& index = it->second;
    Descriptor descriptor;
    descriptor.definition = index.definition;
    descriptor.cas_id = cas_id;
    // The size of the envelope just stored. load_retrieval_indexes later requires the blob it
    // reads back to have this size.
    descriptor.encoded_bytes = envelope.size();
    descriptor.document_count = index.document_count();
    descriptor.generation = index.generation;
    descriptor.rebuild_count = index.rebuild_count;
    index.published = std::move(descriptor);
    index.pending_write = false;
  }
  return ok();
}

Result<std::vector<Descriptor>> collect_retrieval_descriptors(const Database& db) {
  std::vector<Descriptor> descriptors;
  descriptors.reserve(db.retrieval_indexes.size());
  for (const auto& [name, index] : db.retrieval_indexes) {
    // An index with a pending write has no descriptor for its current state, so
    // publish_retrieval_indexes must run first.
    if (index.pending_write) {
      return fail(retrieval_corruption("manifest cannot publish unencoded retrieval state"));
    }
    if (!index.published) return fail(retrieval_corruption("missing retrieval descriptor"));
    descriptors.push_back(*index.published);
  }
  return descriptors;
}

std::vector<RetrievalIndexStatus> collect_retrieval_index_statuses(const Database& db) {
  std::vector<RetrievalIndexStatus> statuses;
  statuses.reserve(db.retrieval_indexes.size());
  for (const auto& [name, index] : db.retrieval_indexes) {
    RetrievalIndexStatus status;
    status.definition = index.definition;
    status.document_count = index.document_count();
    status.source_bytes = index.source_bytes;
    // Zero for an index that has never been published.
    status.persisted_bytes = index.published ? index.published->encoded_bytes : 0;
    status.generation = index.generation;
    status.snapshot_transaction = db.clock;
    status.pending_write = index.pending_write;
    status.rebuild_count = index.rebuild_count;
    statuses.push_back(std::move(status));
  }
  return statuses;
}

}  // namespace zq
