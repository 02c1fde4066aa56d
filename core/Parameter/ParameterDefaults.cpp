// The shared converters and the default descriptor live in one file so that
// they are constructed in this order, converters first.

#include "Parameter/IntParameterDescriptor.h"
#include "Parameter/ParameterStorageConverter.h"
#include "Parameter/ParameterTextConverter.h"

namespace Pelmora {

IntegerNumberParameterTextConverter<0> defaultTextConverter;
IntegerNumberParameterTextConverter<1> signedTextConverter;
GenericParameterStorageConverter defaultStorageConverter;
ParameterTypeStorageConverter parameterTypeStorageConverter;
IntParameterDescriptor defaultValueDescriptor("Dummy", &defaultTextConverter, &defaultStorageConverter);

} // namespace Pelmora
