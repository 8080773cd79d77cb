#include "core/zwave/Pelwave.h"

#include <utility>

namespace Pel {

Pelwave::Pelwave(std::string portName, std::string writableFolder)
    : m_strPortName(std::move(portName)), m_strWritableFolder(std::move(writableFolder)) {}

Pelwave::~Pelwave() = default;

void Pelwave::update() {}

}  // namespace Pel
