// The built-in identities of the organisation's root and key recovery (signing authorities),
// signed once by the root key. Only their public forms are kept; the root key's private half
// was not kept anywhere, so nothing here can sign.
#include "TLIdentity.h"

namespace
{
const char RootForm[] =
    "544c494401030000012f0004526f6f7400084b657374726f76610004526f6f74000000000000000000206e157738c249"
    "1f68e23faddfce36a7e2f6c2db678307f2d374950d20818048570001000e617574686f72697a65557365727300244175"
    "74686f72697a6573207573657273206f6620746865206f7267616e69736174696f6e00000040a28672f679dc881fab35"
    "18fac7c7d89b8ba2ad1ba53de45adea3214c3e65ffddca9099afaab0998d3de2645d469ba20f740abe6a7e149d912d0a"
    "34f91d2cb70b";
const char RecoveryForm[] =
    "544c4944010300000c2f4b65795265636f76657279000c4b6579205265636f7665727900084b657374726f7661000452"
    "6f6f74000000000000000000206e157738c2491f68e23faddfce36a7e2f6c2db678307f2d374950d2081804857000100"
    "0e617574686f72697a6555736572730024417574686f72697a6573207573657273206f6620746865206f7267616e6973"
    "6174696f6e00000040853b40e558850ed504127d3e7980cf531b637a1cfe7788eb7caeca79d6cc6812743e166de4400f"
    "357cffe2798e9089e1b6d5c530705c3c6fbda105f142430a03";
} // namespace

QByteArray TLIdentity::globalRootSerialized()
{
    return QByteArray::fromHex(RootForm);
}

QByteArray TLIdentity::globalRecoverySerialized()
{
    return QByteArray::fromHex(RecoveryForm);
}
