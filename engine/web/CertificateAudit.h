#pragma once
// Every change to what a device's certificate is trusted as goes into the audit trail, for every
// face: the first certificate recorded, a changed one refused, a check that could not be made, and
// the administrator's trust and forget.

#include <string>

#include "engine/web/CertificatePins.h"

namespace nimbrel {

class EventLog;

/// The audit line of a certificate check that was not a plain match; nothing for a match.
void auditCertificateCheck(EventLog& log, const std::string& mac, const std::string& ip,
                           const CertificatePins::Check& check, const std::string& presented);

/// Records `fingerprint` as the certificate of `mac` (reached at `ip`) in place of any other, and
/// audits it either way. False (and `error`) when it was not saved.
bool trustCertificate(CertificatePins& pins, EventLog& log, const std::string& mac, const std::string& ip,
                      const std::string& fingerprint, std::string* error = nullptr);

/// Forgets the record of `mac`, audited when it was forgotten. False (and `error`) as
/// CertificatePins::forget.
bool forgetCertificate(CertificatePins& pins, EventLog& log, const std::string& mac,
                       std::string* error = nullptr);

}  // namespace nimbrel
