// ".qzcaps": the public header line the home screen reads, and opening
// without a password, so the time and place conditions (rebuilt from the
// header) reach the payload.

#include "FuzzSupport.h"

#include "features/capsule/CapsuleFileCodec.h"
#include "features/capsule/CapsuleScreenRules.h"

using namespace quillora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CapsuleFileCodec codec(fuzz::fixedServices());
    const QByteArrayView input = fuzz::bytes(data, size);

    fuzz::refusalsAreFine([&] {
        if (const auto header = CapsuleFileCodec::readPublicHeader(input))
            (void)capsule_ui::requirementsFromHeader(*header);
    });
    fuzz::refusalsAreFine([&] {
        CapsuleOpenInputs inputs;
        (void)codec.openEncryptedFileBytes(input.toByteArray(), inputs);
    });
    return 0;
}
