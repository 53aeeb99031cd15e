#pragma once
// A trust or a forget of a device's certificate record as a session job: the change and its
// audit line, a CertificateChanged with the fingerprints before and after, and its end.

#include "engine/session/JobRequest.h"
#include "engine/session/SessionJob.h"

namespace nimbrel {

struct WebServices;

class CertificateJob final : public SessionJob {
  public:
    /// `web` holds the certificate record; without it (or its record) the change fails.
    CertificateJob(Context context, CertificateRequest request, WebServices* web);

    void start() override;
    void cancel() override {}  // ends within its start

  private:
    Context context_;
    const CertificateRequest request_;
    WebServices* web_;
};

}  // namespace nimbrel
