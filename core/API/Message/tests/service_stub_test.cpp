/*
 * Calls one method of each of the seven services whose stub headers are included and expects every
 * call to be reported as unimplemented. Each case names the service and method and wraps the
 * stub's method pointer with stubcall::callOf, either alone or together with a lambda that fills
 * the request first. stubcall::checkNotImplementedCall performs each call and its checks.
 */
#include "API/Message/ClientMessages.pelrpc.h"
#include "API/Message/EventMessages.pelrpc.h"
#include "API/Message/FileSystemMessages.pelrpc.h"
#include "API/Message/ObjectMessages.pelrpc.h"
#include "API/Message/ParameterDescriptorMessages.pelrpc.h"
#include "API/Message/SoundLibraryMessages.pelrpc.h"
#include "API/Message/UndoMessages.pelrpc.h"
#include "TestSupport/StubCallCase.h"

#include <gtest/gtest.h>

namespace {

using namespace NebuProtocolMessage;
using stubcall::callOf;

// Each stub names its service and the method at the right index in the
// request header, and turns the server's refusal into pelrpc::rpc_error.
TEST(ServiceStub, EveryServiceReportsAnUnimplementedMethod)
{
    // Requests filled by a lambda carry fields with non-default values, so the cases cover
    // non-empty request bodies as well as empty ones. For ParameterDescriptorService, EventService
    // and SoundLibraryService the chosen method is the last entry of that service in the method
    // index table.
    const stubcall::StubCallCase cases[] = {
        {"ClientService", "Quit", callOf(&ClientService_Stub::Quit)},
        {"ObjectService", "SetValue",
         callOf<ObjectService_Stub, SetValueRequest, SetValueResponse>(&ObjectService_Stub::SetValue,
                                                                       [](SetValueRequest& request) {
                                                                           request.mutable_object_path()->set_id(7);
                                                                           request.mutable_value()->set_int_value(5);
                                                                       })},
        {"FileSystemService", "StartSystemUpdate",
         callOf<FileSystemService_Stub, StartSystemUpdateRequest, StartSystemUpdateResponse>(
             &FileSystemService_Stub::StartSystemUpdate,
             [](StartSystemUpdateRequest& request) { request.set_updater_path("/Updater/CurrentUpdater"); })},
        {"ParameterDescriptorService", "ConvertValueFromStorage",
         callOf<ParameterDescriptorService_Stub, ConvertValueFromStorageRequest, ConvertValueFromStorageResponse>(
             &ParameterDescriptorService_Stub::ConvertValueFromStorage,
             [](ConvertValueFromStorageRequest& request) { request.set_value_descriptor_id(300); })},
        {"UndoService", "ClearFutureTransactions", callOf(&UndoService_Stub::ClearFutureTransactions)},
        {"EventService", "RawMidiMessage",
         callOf<EventService_Stub, RawMidiMessageRequest, RawMidiMessageResponse>(
             &EventService_Stub::RawMidiMessage,
             [](RawMidiMessageRequest& request) { request.set_midi_message(std::string("\x90\x3C\x7F", 3)); })},
        {"SoundLibraryService", "PerformSoundConversionTasks",
         callOf(&SoundLibraryService_Stub::PerformSoundConversionTasks)},
    };
    for (const auto& c : cases)
        stubcall::checkNotImplementedCall(c);
}

}  // namespace
