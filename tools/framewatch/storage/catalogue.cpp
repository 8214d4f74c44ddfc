// The catalogue's life: opening, the write queue and its thread, closing.
#include <pthread.h>
#include <sqlite3.h>

#include <chrono>

#include "storage/catalogue_internal.h"

namespace framewatch {

namespace {

// A batch that fails for one of these reasons (disk full, I/O trouble,
// another connection holding the lock) is rolled back and written again
// later rather than lost: the disk may have room again after a sweep.
bool transient_failure(sqlite3 *db) {
  switch (sqlite3_errcode(db)) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
      return true;
    default:
      return false;
  }
}

constexpr auto kRetryDelay = std::chrono::seconds(1);

}  // namespace

std::unique_ptr<Catalogue> Catalogue::open(const std::string &path, const CatalogueOptions &options,
                                           std::string *error) {
  std::unique_ptr<Catalogue> catalogue(new Catalogue());
  catalogue->path_ = path;
  catalogue->reader_ = std::make_unique<Reader>();
  // The writer's connection comes first: it creates the file and tables.
  if (!options.read_only) {
    auto writer = std::make_unique<Writer>();
    writer->db = open_catalogue_db(path, true, error);
    if (!writer->db) return nullptr;
    if (!prepare_writer_statements(writer->db.get(), &writer->statements, error)) {
      *error = "cannot prepare the catalogue " + path + ": " + *error;
      return nullptr;
    }
    writer->capacity = options.queue_capacity > 0 ? options.queue_capacity : 1;
    writer->next_event_id = last_event_id(writer->db.get()) + 1;
    Writer *raw = writer.get();
    writer->thread = std::thread([raw] {
      // Named, so that its CPU shows apart (top -H, /proc/PID/task).
      pthread_setname_np(pthread_self(), "fw-catalogue");
      raw->run();
    });
    catalogue->writer_ = std::move(writer);
  }
  catalogue->reader_->db = open_catalogue_db(path, false, error);
  if (!catalogue->reader_->db) return nullptr;  // ~Catalogue stops the writer
  return catalogue;
}

Catalogue::~Catalogue() {
  if (!writer_) return;
  {
    std::lock_guard<std::mutex> lock(writer_->mutex);
    writer_->stop = true;
  }
  writer_->work.notify_all();
  if (writer_->thread.joinable()) writer_->thread.join();
}

bool Catalogue::enqueue(CatalogueWrite write, int64_t *event_id) {
  if (!writer_) return false;
  {
    std::lock_guard<std::mutex> lock(writer_->mutex);
    if (writer_->queue.size() >= writer_->capacity) {
      ++writer_->dropped;
      return false;
    }
    // An event's id is given here, so that its caller can name it at once.
    if (write.kind == CatalogueWrite::Kind::AddEvent) {
      write.event.id = writer_->next_event_id++;
      if (event_id) *event_id = write.event.id;
    }
    writer_->queue.push_back(std::move(write));
    ++writer_->accepted;
  }
  writer_->work.notify_one();
  return true;
}

bool Catalogue::flush(int64_t timeout_ms) {
  if (!writer_) return true;
  std::unique_lock<std::mutex> lock(writer_->mutex);
  const int64_t target = writer_->accepted;
  auto reached = [&] { return writer_->done >= target || writer_->stop; };
  if (timeout_ms < 0) {
    writer_->committed.wait(lock, reached);
    return true;
  }
  return writer_->committed.wait_for(lock, std::chrono::milliseconds(timeout_ms), reached);
}

CatalogueStats Catalogue::stats() const {
  CatalogueStats stats;
  if (!writer_) return stats;
  std::lock_guard<std::mutex> lock(writer_->mutex);
  stats.queued = static_cast<int64_t>(writer_->queue.size());
  stats.written = writer_->written;
  stats.dropped = writer_->dropped;
  stats.failed = writer_->failed;
  stats.last_error = writer_->last_error;
  return stats;
}

void Catalogue::Writer::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    work.wait(lock, [&] { return stop || !queue.empty(); });
    if (queue.empty()) return;  // stopping with nothing left
    std::deque<CatalogueWrite> batch;
    batch.swap(queue);
    const bool stopping = stop;
    lock.unlock();

    std::string error;
    const int64_t failures = write_batch(batch, &error);
    const bool retry = failures < 0 && !stopping;
    const auto size = static_cast<int64_t>(batch.size());
    // Rows written are released before the lock is taken again: callers
    // queuing meanwhile never wait for thousands of strings to be freed.
    if (!retry) batch.clear();

    lock.lock();
    if (!error.empty()) last_error = error;
    if (retry) {
      // Back to the front, ahead of what came meanwhile, and again later.
      // The capacity bounds what callers add, so the queue holds at most
      // twice as many writes while the file refuses them.
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) queue.push_front(std::move(*it));
      work.wait_for(lock, kRetryDelay, [&] { return stop; });
      continue;
    }
    const int64_t lost = failures < 0 ? size : failures;
    failed += lost;
    written += size - lost;
    done += size;
    committed.notify_all();
  }
}

int64_t Catalogue::Writer::write_batch(const std::deque<CatalogueWrite> &batch,
                                       std::string *error) {
  if (!statements.begin.run()) {
    *error = sqlite_error(db.get());
    return transient_failure(db.get()) ? -1 : static_cast<int64_t>(batch.size());
  }
  int64_t failures = 0;
  for (const CatalogueWrite &write : batch) {
    if (apply_write(&statements, write, error)) continue;
    if (transient_failure(db.get())) {
      statements.rollback.run();
      return -1;
    }
    ++failures;
  }
  if (!statements.commit.run()) {
    *error = sqlite_error(db.get());
    statements.rollback.run();
    return -1;
  }
  return failures;
}

// ---- The write calls: each fills one queued write.

bool Catalogue::segment_opened(const std::string &camera, const std::string &path,
                               int64_t start_ms) {
  CatalogueWrite write;
  write.kind = CatalogueWrite::Kind::SegmentOpened;
  write.segment.camera = camera;
  write.segment.path = path;
  write.segment.start_ms = start_ms;
  return enqueue(std::move(write));
}

bool Catalogue::segment_progress(const std::string &path, int64_t end_ms, int64_t bytes,
                                 int64_t frames, bool closed) {
  CatalogueWrite write;
  write.kind = CatalogueWrite::Kind::SegmentProgress;
  write.segment.path = path;
  write.segment.end_ms = end_ms;
  write.segment.bytes = bytes;
  write.segment.frames = frames;
  write.segment.open = !closed;
  return enqueue(std::move(write));
}

bool Catalogue::add_segment(const SegmentRow &segment) {
  CatalogueWrite write;
  write.kind = CatalogueWrite::Kind::AddSegment;
  write.segment = segment;
  write.segment.open = false;
  return enqueue(std::move(write));
}

bool Catalogue::add_event(const EventRow &event, int64_t *id) {
  if (id) *id = 0;
  CatalogueWrite write;
  write.kind = CatalogueWrite::Kind::AddEvent;
  write.event = event;
  return enqueue(std::move(write), id);
}

bool Catalogue::source_lost(const std::string &camera, int64_t lost_ms, const std::string &reason) {
  CatalogueWrite write;
  write.kind = CatalogueWrite::Kind::SourceLost;
  write.outage.camera = camera;
  write.outage.lost_ms = lost_ms;
  write.outage.reason = reason;
  return enqueue(std::move(write));
}

bool Catalogue::source_restored(const std::string &camera, int64_t restored_ms) {
  CatalogueWrite write;
  write.kind = CatalogueWrite::Kind::SourceRestored;
  write.outage.camera = camera;
  write.outage.restored_ms = restored_ms;
  return enqueue(std::move(write));
}

bool Catalogue::segment_deleted(int64_t segment_id, int64_t deleted_ms, const std::string &reason) {
  CatalogueWrite write;
  write.kind = CatalogueWrite::Kind::SegmentDeleted;
  write.segment.id = segment_id;
  write.time_ms = deleted_ms;
  write.reason = reason;
  return enqueue(std::move(write));
}

bool Catalogue::events_expired(const std::string &camera, int64_t before_ms) {
  CatalogueWrite write;
  write.kind = CatalogueWrite::Kind::EventsExpired;
  write.segment.camera = camera;
  write.time_ms = before_ms;
  return enqueue(std::move(write));
}

}  // namespace framewatch
