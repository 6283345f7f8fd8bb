#include "base/env.h"

namespace tallyhaven {

const char* const kAppleApiBase = "https://api.appstoreconnect.apple.com";
const char* const kGoogleTokenUrl = "https://oauth2.googleapis.com/token";
const char* const kGoogleStorageBase = "https://storage.googleapis.com/storage/v1";
const char* const kPlayApplicationsBase =
    "https://androidpublisher.googleapis.com/androidpublisher/v3/applications";

}  // namespace tallyhaven
