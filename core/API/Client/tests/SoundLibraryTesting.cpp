/*
 * Builds short one-line text forms of sound-library outputs, so that a table case can compare an
 * operation's outcome with one expected string. Every container goes through joined, which wraps
 * the items in brackets, separates them with single spaces and formats each item with a lambda.
 * Nested parts recurse into the other describe overloads, so a record, a row-id set or a UUID
 * always reads the same wherever it appears. Empty strings are shown as a pair of quotes and null
 * UUIDs as "null", so that neither vanishes between separators.
 */
#include "SoundLibraryTesting.h"

namespace SessionTest {

namespace {

// Writes "[", then each item through describeItem with a space before all but the first, then "]".
// For example {1, 2, 3} gives "[1 2 3]" and an empty container gives "[]".
template <class Container, class Item>
std::string joined(const Container& items, Item describeItem)
{
    std::ostringstream text;
    text << "[";
    bool first = true;
    for (const auto& item : items) {
        text << (first ? "" : " ") << describeItem(item);
        first = false;
    }
    text << "]";
    return text.str();
}

// Keeps a text as it is, except that an empty one becomes two quote characters. So {"a", "", "b"}
// reads [a "" b] rather than [a  b], where the empty item would be lost.
std::string same(const std::string& text)
{
    return text.empty() ? "\"\"" : text;
}

} // namespace

// A null UUID reads "null" instead of its all-zero text form.
std::string describe(const Poco::UUID& uuid)
{
    return uuid.isNull() ? "null" : uuid.toString();
}

// A row-id set is shown through its bounds, using whichever describe overload matches what
// getBounds returns.
std::string describe(const RowIdSet& set)
{
    return describe(set.getBounds());
}

// The counters come first in a fixed labelled order, then the skipped files, then each imported
// record in braces. A record's file differences are shown as 1 or 0 flags, and the variation,
// updated and existed tags appear only when they are set.
std::string describe(const SoundLibraryBase::ImportResult& result)
{
    std::ostringstream text;
    text << "files " << result.numFilesImported << " records " << result.numRecordsImported << " updated "
         << result.numRecordsUpdated << " infos " << result.numObjectInfosUpdated << " pcm "
         << result.numPcmBankFilesImported << " skipped " << describe(result.skippedFiles) << " imported "
         << joined(result.importedRecords, [](const SoundLibraryBase::ImportedRecordInfo& info) {
                std::ostringstream record;
                record << "{" << describe(info.uuid) << " " << info.rowId << " " << info.name << " "
                       << describe(info.files) << " "
                       << joined(info.fileDifferences, [](bool difference) { return difference ? "1" : "0"; })
                       << (info.hasVariation ? " variation" : "") << (info.isUpdated ? " updated" : "")
                       << (info.alreadyExisted ? " existed" : "") << "}";
                return record.str();
            });
    return text.str();
}

// The result ids, failed ids and UUIDs are each labelled, and the UUIDs are listed one by one.
std::string describe(const SoundLibraryBase::DuplicateResult& result)
{
    return "ids " + describe(result.resultIds) + " failed " + describe(result.failedIds) + " uuids "
        + joined(result.resultUuids, [](const Poco::UUID& uuid) { return describe(uuid); });
}

// Each entry is shown as its described key, a space, then its text.
std::string describe(const SoundLibraryBase::MultiSampleList& list)
{
    return joined(list, [](const auto& entry) { return describe(entry.first) + " " + entry.second; });
}

// Each entry reads as the described key and value joined by ">".
std::string describe(const SoundLibraryBase::RemapTable& table)
{
    return joined(table, [](const auto& entry) { return describe(entry.first) + ">" + describe(entry.second); });
}

// Each entry reads in braces: performance row id, backup row id, old program names, new program
// names.
std::string describe(const SoundLibraryBase::UpdateProgramInPerformanceResult& result)
{
    return joined(result.entries, [](const SoundLibraryBase::UpdateProgramInPerformanceResult::Entry& entry) {
        return "{" + std::to_string(entry.performanceRowId) + " " + std::to_string(entry.backupRowId) + " "
            + describe(entry.oldProgramNames) + " " + describe(entry.newProgramNames) + "}";
    });
}

std::string describe(const SoundLibraryBase::ColumnSet& columns)
{
    // Columns are shown as their numeric values.
    return joined(columns, [](SoundLibraryBase::Column column) { return std::to_string(column); });
}

// Braces mark where the message's one-line debug text starts and ends inside a larger form.
std::string describe(const google::protobuf::Message& message)
{
    return "{" + message.ShortDebugString() + "}";
}

// Each record goes through its own describe overload.
std::string describe(const RemoteSoundLibrary::RecordList& records)
{
    return joined(records, [](const auto& record) { return describe(record); });
}

std::string describe(const std::vector<std::string>& texts)
{
    return joined(texts, same);
}

std::string describe(const std::set<std::string>& texts)
{
    // A std::set iterates in sorted order, so the form does not depend on insertion order.
    return joined(texts, same);
}

std::string describe(const std::vector<long long>& values)
{
    return joined(values, [](long long value) { return std::to_string(value); });
}

// Each pair reads as first/second.
std::string describe(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    return joined(pairs, [](const auto& pair) { return pair.first + "/" + pair.second; });
}

} // namespace SessionTest
