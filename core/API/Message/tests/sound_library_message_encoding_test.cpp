/*
 * Pins the exact protobuf wire bytes that sound-database schemas and sound-library service
 * messages must produce, plus other byte forms a reader must accept. Each row builds a message
 * through wire::make. checkEncoding serializes it, compares the hex text with the expected bytes,
 * then parses those bytes back and requires an equal message. checkParse only checks the parse
 * direction. A tag byte is the field number shifted left three bits, ORed with the wire type, so
 * 0x22 is field 4 length-delimited and 0x10 is field 2 varint.
 */
#include "API/Message/SoundLibraryMessages.pb.h"
#include "Database/SoundDatabaseRecord.pb.h"
#include "Database/SoundDatabaseSearchCondition.pb.h"
#include "Database/SoundDatabaseSortCondition.pb.h"
#include "wire_case.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace NebuProtocolMessage;
using wire::make;
namespace db = NebuProtocolMessage::SoundDatabase;

// A negative int32 or enum value is sign-extended to 64 bits before varint encoding, so -1 takes
// ten bytes: nine 0xFF and a closing 0x01.
const wire::Bytes kMinusOne = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};

// Joins the pieces in argument order, so a tag and length prefix can go in front of a shared tail
// such as kMinusOne or the UUID bytes.
wire::Bytes concat(std::initializer_list<wire::Bytes> parts)
{
    wire::Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(SoundLibraryMessageEncoding, DatabaseSchemasEncodeAsTheServerExpects)
{
    // Fields left at their default value add no bytes. A sub-message touched through mutable_ is
    // written even when empty, as its tag plus length 0x00. Enum numbers outside the declared set
    // (18, -1, 7) are written as plain numbers. The largest uint32 colour needs five seven-bit
    // groups, ending in 0x0F.
    const wire::EncodingCase cases[] = {
        {"default record is empty", [] { return make<db::Record>([](auto&) {}); }, {}},
        {"reference ids are packed",
         [] {
             // 300 needs two varint bytes: its low seven bits 0x2C with the continuation bit give
             // 0xAC, and 300 >> 7 gives 0x02. With the single byte for 1, the packed payload is
             // three bytes long.
             return make<db::Record>([](auto& m) {
                 m.add_reference_id(1);
                 m.add_reference_id(300);
             });
         },
         {0x22, 0x03, 0x01, 0xAC, 0x02}},
        {"present empty info is written", [] { return make<db::Record>([](auto& m) { m.mutable_info(); }); },
         {0x1A, 0x00}},
        {"data type beyond the enumeration",
         [] { return make<db::Record>([](auto& m) { m.set_data_type(static_cast<db::DataType>(18)); }); },
         {0x10, 0x12}},
        {"negative data type",
         [] { return make<db::Record>([](auto& m) { m.set_data_type(static_cast<db::DataType>(-1)); }); },
         concat({{0x10}, kMinusOne})},
        {"write protection before the excluded types",
         [] {
             // The setters run in the order 14 then 13, yet the output starts with field 13 (0x6A)
             // and its nested flag before field 14 (0x72). Output follows field numbers, not call
             // order.
             return make<db::SearchCondition>([](auto& m) {
                 m.add_exclude_additional_type("x");
                 m.mutable_write_protected()->set_write_protected(true);
             });
         },
         {0x6A, 0x02, 0x08, 0x01, 0x72, 0x01, 'x'}},
        {"data types are packed",
         [] {
             // Both values share one packed field-1 entry (0x0A, length 2) holding the numbers 4
             // and 5.
             return make<db::SearchCondition>([](auto& m) {
                 m.add_data_type(db::DATA_TYPE_PROGRAM);
                 m.add_data_type(db::DATA_TYPE_PERFORMANCE);
             });
         },
         {0x0A, 0x02, 0x04, 0x05}},
        {"largest colour", [] { return make<db::SearchCondition>([](auto& m) { m.add_color(4294967295u); }); },
         {0x42, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"keyword option beyond the enumeration",
         [] {
             return make<db::SearchCondition>([](auto& m) {
                 m.set_keyword_search_option(static_cast<db::SearchCondition::KeywordSearchOption>(7));
             });
         },
         {0x30, 0x07}},
        {"present empty rating is written", [] { return make<db::SearchCondition>([](auto& m) { m.mutable_rating(); }); },
         {0x52, 0x00}},
        {"sort keys keep their order, a default one as an empty entry",
         [] {
             // Each sort entry is its own field-1 record (0x0A), kept in insertion order, with key
             // at field 1 and order at field 2. The third entry stays default, so it writes as
             // 0x0A 0x00 but still parses back as an element.
             return make<db::SortCondition>([](auto& m) {
                 auto* name = m.add_sort_key_order();
                 name->set_key(db::SortCondition::KEY_NAME);
                 name->set_order(db::SortCondition::ORDER_ASCENDING);
                 auto* rating = m.add_sort_key_order();
                 rating->set_key(db::SortCondition::KEY_RATING);
                 rating->set_order(db::SortCondition::ORDER_DESCENDING);
                 m.add_sort_key_order();
             });
         },
         {0x0A, 0x04, 0x08, 0x01, 0x10, 0x01, 0x0A, 0x04, 0x08, 0x0A, 0x10, 0x02, 0x0A, 0x00}},
        {"default conditions are empty", [] { return make<db::SearchCondition>([](auto&) {}); }, {}},
    };
    for (const auto& c : cases)
        wire::checkEncoding(c);
}

TEST(SoundLibraryMessageEncoding, ServiceMessagesEncodeAsTheServerExpects)
{
    // These bytes go into uuid fields through a std::string. The expected output puts 0x12 0x10 in
    // front of them: field 2, length 16.
    const wire::Bytes uuid = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const std::string uuidText = wire::toString(uuid);
    // Several rows depend on presence. A row_id of 0 is still written as 0x08 0x00, a request with
    // nothing set writes no bytes, and an added but empty collection entry still writes 0x12 0x00.
    const wire::EncodingCase cases[] = {
        {"view with an empty sort condition",
         [] { return make<CreateViewRequest>([](auto& m) { m.mutable_sort_condition(); }); }, {0x12, 0x00}},
        {"column beyond the enumeration",
         [] {
             return make<CreateViewRequest>([](auto& m) { m.add_read_column(static_cast<db::Column>(29)); });
         },
         {0x0A, 0x01, 0x1D}},
        {"negative row index", [] { return make<GetRowIDOfIndexRequest>([](auto& m) { m.add_index(-1); }); },
         concat({{0x12, 0x0A}, kMinusOne})},
        {"import file response writes records between fields 5 and 9",
         [] {
             // Each count is set to its own field number, so the bytes show the layout. The record
             // with row id 8 lands at field 8 (0x42), between fields 5 and 9, and holds row_id at
             // field 2. RESULT_GENERIC_FAILURE is written as 7.
             return make<ImportFileResponse>([](auto& m) {
                 m.set_result(RESULT_GENERIC_FAILURE);
                 m.set_num_records_imported(2);
                 m.set_num_records_updated(3);
                 m.set_num_sound_lists_imported(4);
                 m.set_num_sound_lists_updated(5);
                 m.set_num_object_infos_updated(9);
                 m.set_num_pcm_bank_files_imported(10);
                 m.add_imported_record()->set_row_id(8);
             });
         },
         {0x08, 0x07, 0x10, 0x02, 0x18, 0x03, 0x20, 0x04, 0x28, 0x05, 0x42, 0x02, 0x10, 0x08, 0x48, 0x09, 0x50, 0x0A}},
        {"import folder response writes skipped files and records before fields 12 and 13",
         [] {
             // Same scheme: the skipped file name sits at field 7 (0x3A) and the record with row
             // id 11 at field 11 (0x5A), so the output jumps from field 7 to field 11.
             return make<ImportFolderResponse>([](auto& m) {
                 m.set_result(RESULT_GENERIC_FAILURE);
                 m.set_num_files_imported(2);
                 m.set_num_records_imported(3);
                 m.set_num_records_updated(4);
                 m.set_num_sound_lists_imported(5);
                 m.set_num_sound_lists_updated(6);
                 m.add_skipped_file("s");
                 m.set_num_object_infos_updated(12);
                 m.set_num_pcm_bank_files_imported(13);
                 m.add_imported_record()->set_row_id(11);
             });
         },
         {0x08, 0x07, 0x10, 0x02, 0x18, 0x03, 0x20, 0x04, 0x28, 0x05, 0x30, 0x06, 0x3A, 0x01, 's', 0x5A, 0x02, 0x10,
          0x0B, 0x60, 0x0C, 0x68, 0x0D}},
        {"imported record flags are packed",
         [] {
             return make<ImportedRecord>([](auto& m) {
                 m.add_file_difference(true);
                 m.add_file_difference(false);
             });
         },
         {0x22, 0x02, 0x01, 0x00}},
        {"row id 0 is still written", [] { return make<ReadRecordRequest>([](auto& m) { m.set_row_id(0); }); },
         {0x08, 0x00}},
        {"record by uuid", [uuidText] { return make<ReadRecordRequest>([&](auto& m) { m.set_uuid(uuidText); }); },
         concat({{0x12, 0x10}, uuid})},
        {"record by nothing", [] { return make<ReadRecordRequest>([](auto&) {}); }, {}},
        {"delete all sounds of a negative type",
         [] {
             // The packed length 0x0A covers exactly the ten bytes of the single sign-extended -1.
             return make<DeleteAllSoundsForTypeRequest>(
                 [](auto& m) { m.add_data_type(static_cast<db::DataType>(-1)); });
         },
         concat({{0x0A, 0x0A}, kMinusOne})},
        {"empty example record is written",
         [] { return make<UpdateMetadataRequest>([](auto& m) { m.mutable_example_record(); }); }, {0x1A, 0x00}},
        {"collection info without preload or sizes",
         [uuidText] {
             return make<GetAllCollectionInfoResponse_CollectionInfo>([&](auto& m) {
                 m.set_name("c");
                 m.set_uuid(uuidText);
             });
         },
         concat({{0x0A, 0x01, 'c', 0x12, 0x10}, uuid})},
        {"an empty collection entry is still an entry",
         [] { return make<GetAllCollectionInfoResponse>([](auto& m) { m.add_collection_info(); }); }, {0x12, 0x00}},
        {"largest storage size",
         [] {
             // All 64 bits are set, so the value encodes exactly like the sign-extended -1, under
             // field 4 (0x20).
             return make<GetAllCollectionInfoResponse_CollectionInfo>(
                 [](auto& m) { m.set_storage_size_bytes(std::numeric_limits<std::uint64_t>::max()); });
         },
         concat({{0x20}, kMinusOne})},
        {"collection info request is empty", [] { return make<GetAllCollectionInfoRequest>([](auto&) {}); }, {}},
        {"row ids for uuids",
         [] {
             return make<GetRowIdsForUuidsResponse>([](auto& m) {
                 m.add_row_id(5);
                 m.add_row_id(6);
             });
         },
         {0x12, 0x02, 0x05, 0x06}},
    };
    for (const auto& c : cases)
        wire::checkEncoding(c);
}

TEST(SoundLibraryMessageEncoding, ReaderAcceptsOtherFormsOfTheSameMessage)
{
    // None of these bytes is what the writer would emit, yet each must parse to the expected
    // message. The last row shows that zero bytes parse to a default message.
    const wire::ParseCase cases[] = {
        {"unpacked reference ids",
         [] {
             // Values sent unpacked, with one varint tag 0x20 per value, fill the same list as the
             // packed form.
             return make<db::Record>([](auto& m) {
                 m.add_reference_id(1);
                 m.add_reference_id(300);
             });
         },
         {0x20, 0x01, 0x20, 0xAC, 0x02}},
        {"unpacked data types",
         [] {
             return make<db::SearchCondition>([](auto& m) {
                 m.add_data_type(db::DATA_TYPE_PROGRAM);
                 m.add_data_type(db::DATA_TYPE_PERFORMANCE);
             });
         },
         {0x08, 0x04, 0x08, 0x05}},
        {"two example records merge",
         [] {
             // The bytes hold field 3 twice: the first sets id 1, the second a packed reference id
             // 2. The parser merges repeated occurrences of a singular sub-message, so both values
             // end up in one example record.
             return make<UpdateMetadataRequest>([](auto& m) {
                 m.mutable_example_record()->set_id(1);
                 m.mutable_example_record()->add_reference_id(2);
             });
         },
         {0x1A, 0x02, 0x08, 0x01, 0x1A, 0x03, 0x22, 0x01, 0x02}},
        {"empty payload is a total-size request", [] { return make<GetTotalWaveMotionDataSizeRequest>([](auto&) {}); },
         {}},
    };
    for (const auto& c : cases)
        wire::checkParse(c);
}

}  // namespace
