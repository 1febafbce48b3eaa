#include "ImageUsage.h"

#include "QPDFDocument.h"

namespace skervo
{

ImageUsage ImageUsage::collect(QPDFDocument&)
{
    return {};
}

} // namespace skervo
