/*
 * Builds test values of kinds the reading rules treat as non-numbers or as wider integers.
 */
#include "TestValues.h"

#include <Poco/UUID.h>

namespace Pelmora {
namespace testing {

Variant textValue(const std::string& text)
{
    return Variant(text);
}

Variant int64Value(int64_t value)
{
    return Variant(value);
}

Variant uuidValue()
{
    return Variant(Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
}

} // namespace testing
} // namespace Pelmora
