// The application object of the storage tests: the application core's services of a test program, with the
// secure-disk manager each test makes.
#pragma once

#include "app/AppTestSupport.h"
#include "shared/LogicalDrive.h"
#include "storage/ZentraManager.h"

#include <memory>

class CStorageTestApp : public CTestApp {
public:
    CStorageTestApp() : m_pZentraManager(std::make_unique<CZentraManager>()) {}

    // The secure-disk manager a test made (the previous one goes).
    void UseManager(std::unique_ptr<CZentraManager> pManager) { m_pZentraManager = std::move(pManager); }

    CZentraManager* GetZentraManager() const override { return m_pZentraManager.get(); }
    // As the program answers: the public partition or the secure disk of an enclosure disk.
    BOOL IsEnclosureVolume(int nLetterIndex) const override {
        if (nLetterIndex < 0 || nLetterIndex > 25 || !m_pZentraManager)
            return FALSE;
        return m_pZentraManager->IsPublicZentra(nLetterIndex) || m_pZentraManager->IsSecureVolume(nLetterIndex, TRUE);
    }
    CPhysicalDrive* GetPhysicalDriveOf(LPCTSTR lpszDrive) override {
        CLogicalDrive* pLogical = m_pZentraManager ? m_pZentraManager->GetLogicalDriveByName(lpszDrive) : nullptr;
        return pLogical ? pLogical->GetParent() : nullptr;
    }

protected:
    std::unique_ptr<CZentraManager> m_pZentraManager;
};
