#pragma once

#include <boost/intrusive_ptr.hpp>

#include <string>

namespace Pelmora {

class Object;

// Finds the objects of the instrument's tree by path.
class ObjectDirectory {
public:
    virtual ~ObjectDirectory() = default;
    virtual boost::intrusive_ptr<Object> getObject(const std::string& path) = 0;
};

} // namespace Pelmora
