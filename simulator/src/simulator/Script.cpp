/*
 * Reads a text script into timed steps, then hands those steps to an Instrument as scheduled
 * callbacks. parse checks every line before it returns, so a faulty script throws
 * std::invalid_argument and nothing gets scheduled. Publications are serialized during parsing,
 * and apply only captures the prepared bytes.
 */
#include "simulator/Script.h"

#include "simulator/Instrument.h"

#include "API/Message/ServerMessages.pb.h"

#include <google/protobuf/text_format.h>

#include <cctype>
#include <sstream>
#include <stdexcept>

namespace Pelmora::Simulator {

namespace {

std::string fromHex(const std::string& hex, int lineNumber)
{
    // Whitespace is dropped first, so "0b ad" and "0bad" give the same bytes.
    std::string digits;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits.push_back(c);
    if (digits.size() % 2 != 0)
        throw std::invalid_argument("Script line " + std::to_string(lineNumber) + ": odd number of hexadecimal digits.");
    std::string bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        std::size_t used = 0;
        int value = 0;
        try {
            // For a pair such as "1g", stoi reads only one character, so used is 1 and the pair is
            // rejected. A pair that cannot start a number throws and is rejected the same way.
            value = std::stoi(digits.substr(i, 2), &used, 16);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != 2)
            throw std::invalid_argument("Script line " + std::to_string(lineNumber) + ": bad hexadecimal digits.");
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

} // namespace

Script Script::parse(std::istream& text)
{
    Script script;
    std::string line;
    int lineNumber = 0;
    while (std::getline(text, line)) {
        ++lineNumber;
        std::istringstream fields(line);
        std::string first;
        // A line of only whitespace has no first field and is skipped. A "#" marks a comment only
        // when it starts the first field.
        if (!(fields >> first) || first[0] == '#')
            continue;
        auto fault = [&](const std::string& what) {
            return std::invalid_argument("Script line " + std::to_string(lineNumber) + ": " + what);
        };

        Step step;
        try {
            // stoll reads the leading number of the field and ignores what follows it, so "500ms"
            // gives 500. A field with no leading digits throws and is reported with the line
            // number.
            step.at = std::chrono::milliseconds(std::stoll(first));
        } catch (const std::exception&) {
            throw fault("a step starts with its time in milliseconds.");
        }
        std::string command;
        fields >> command;
        std::string rest;
        // rest keeps everything after the command, including its leading space, and is handed
        // whole to the text parser or to fromHex.
        std::getline(fields, rest);

        if (command == "publish") {
            NebuProtocolMessage::ServerPublishMessage message;
            if (!google::protobuf::TextFormat::ParseFromString(rest, &message))
                throw fault("not a ServerPublishMessage in text form.");
            step.action = Action::Publish;
            step.bytes = message.SerializeAsString();
        } else if (command == "garbage") {
            step.action = Action::Garbage;
            step.bytes = fromHex(rest, lineNumber);
        } else if (command == "silent") {
            std::istringstream argument(rest);
            std::string state;
            argument >> state;
            if (state != "on" && state != "off")
                throw fault("\"silent\" takes \"on\" or \"off\".");
            // Only the first word after "silent" is checked; anything after it is ignored.
            step.action = state == "on" ? Action::SilentOn : Action::SilentOff;
        } else if (command == "quit") {
            step.action = Action::Quit;
        } else {
            // A line holding only a time reaches this branch with an empty command.
            throw fault("unknown command \"" + command + "\".");
        }
        script.scriptSteps.push_back(std::move(step));
    }
    return script;
}

void Script::apply(Instrument& instrument) const
{
    for (const auto& step : scriptSteps) {
        switch (step.action) {
        case Action::Publish:
        case Action::Garbage:
            // The bytes are copied into the callback, so the callback does not refer to this
            // Script's steps. The instrument is captured by reference and must outlive every
            // scheduled step. Publish and Garbage share this path because both are sent as raw
            // bytes.
            instrument.schedule(step.at, [&instrument, bytes = step.bytes] { instrument.publishRaw(bytes); });
            break;
        case Action::SilentOn:
            instrument.schedule(step.at, [&instrument] { instrument.setSilent(true); });
            break;
        case Action::SilentOff:
            instrument.schedule(step.at, [&instrument] { instrument.setSilent(false); });
            break;
        case Action::Quit:
            instrument.schedule(step.at, [&instrument] { instrument.quit(); });
            break;
        }
    }
}

} // namespace Pelmora::Simulator
