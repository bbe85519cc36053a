#pragma once
// The purchases database "vidalto.db": which file each bought video was saved as, so
// that loading a "vidalto:" entry plays the purchased file. Keys and file names are
// bound as statement parameters, never pasted into SQL.
//
// Threads: any. The file opens on first use, once, however many threads use it first
// (the deck's loading thread reads while the background worker writes); SQLite's
// serialized mode keeps the one connection consistent.
#include <memory>
#include <mutex>
#include <string>

class SQLDatabase;

namespace corvane {

class PurchasesDatabase {
public:
    explicit PurchasesDatabase(std::string path);
    ~PurchasesDatabase();
    PurchasesDatabase(const PurchasesDatabase&) = delete;
    PurchasesDatabase& operator=(const PurchasesDatabase&) = delete;

    // Opens the file and applies the schema, when not open yet.
    void open();
    // The file name stored for the key, or an empty text.
    std::string getPurchasedFile(const std::string& key);
    // Stores the file name for the key, replacing an existing one.
    void setPurchasedFile(const std::string& key, const std::string& filename);

private:
    std::string path_;
    std::once_flag opened_;
    std::unique_ptr<SQLDatabase> database_;
};

}  // namespace corvane
