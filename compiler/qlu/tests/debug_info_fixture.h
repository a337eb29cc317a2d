/*
 * The debug description of a converted program, as a compile with debug
 * tables builds it after the conversion, and the Uniflex debug records a
 * test owns, as a writer of Uniflex programs hands them to the back end
 * (each record and attribute lives as long as the test).
 */
#ifndef QLU_TEST_DEBUG_INFO_FIXTURE_H
#define QLU_TEST_DEBUG_INFO_FIXTURE_H

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "convert_fixture.h"
#include "dwarf/dbginfo.h"
#include "dwarf/dwarf.h"
#include "dwarf/tarnikdwarf.h"
#include "qlu.h"

/* Records the test owns: each attribute and record lives as long as the test. */
struct Records {
    std::vector<std::unique_ptr<UNIFLEX_DIE>> apsRecords;
    std::vector<std::unique_ptr<UNIFLEX_DIE_ATTR>> apsAttrs;
    std::deque<std::string> asStrings;

    UNIFLEX_DIE *Add(uint32_t uIndex, uint32_t uParent, uint32_t uTag)
    {
        apsRecords.emplace_back(new UNIFLEX_DIE{});
        UNIFLEX_DIE *ps = apsRecords.back().get();
        ps->uIndex = uIndex;
        ps->uParentIndex = uParent;
        ps->uTag = uTag;
        if (apsRecords.size() > 1)
            apsRecords[apsRecords.size() - 2]->psNext = ps;
        return ps;
    }
    UNIFLEX_DIE_ATTR *Attr(UNIFLEX_DIE *psRecord, uint32_t uAttribute, uint32_t eForm)
    {
        apsAttrs.emplace_back(new UNIFLEX_DIE_ATTR{});
        UNIFLEX_DIE_ATTR *ps = apsAttrs.back().get();
        ps->uAttribute = uAttribute;
        ps->eForm = eForm;
        UNIFLEX_DIE_ATTR **ppsLink = &psRecord->psAttributes;
        while (*ppsLink != nullptr)
            ppsLink = &(*ppsLink)->psNext;
        *ppsLink = ps;
        return ps;
    }
    void String(UNIFLEX_DIE *psRecord, uint32_t uAttribute, const char *pszText)
    {
        UNIFLEX_DIE_ATTR *ps = Attr(psRecord, uAttribute, UNIFLEX_DIE_ATTR_FORM_STRING);
        asStrings.emplace_back(pszText);
        ps->u.pszString = &asStrings.back()[0];
    }
    void Value(UNIFLEX_DIE *psRecord, uint32_t uAttribute, uint32_t eForm, uint32_t uValue)
    {
        Attr(psRecord, uAttribute, eForm)->u.uValue = uValue;
    }
    /* A variable record under the unit whose location is a Uniflex register. */
    UNIFLEX_DIE_ATTR *Variable(uint32_t uIndex, const char *pszName,
                               const UNIFLEX_REGISTER &sRegister, uint32_t uCount = 1,
                               uint32_t uBufferCount = 1)
    {
        UNIFLEX_DIE *ps = Add(uIndex, 1, DW_TAG_variable);
        String(ps, DW_AT_name, pszName);
        UNIFLEX_DIE_ATTR *psLocation = Attr(ps, DW_AT_location, UNIFLEX_DIE_ATTR_FORM_REGISTER);
        psLocation->u.sRegister.sRegister = sRegister;
        psLocation->u.sRegister.uCount = uCount;
        psLocation->u.sRegister.uBufferCount = uBufferCount;
        return psLocation;
    }
    /* A compile unit of index 1 in language uLang named "shader.cl". */
    UNIFLEX_DIE *Unit(uint32_t uLang = 0x000c)
    {
        UNIFLEX_DIE *ps = Add(1, 0, DW_TAG_compile_unit);
        String(ps, DW_AT_name, "shader.cl");
        Value(ps, DW_AT_language, UNIFLEX_DIE_ATTR_FORM_UDATA, uLang);
        return ps;
    }
};

/* A vertex program converted in a compile state with a debug state, and described. */
class DebugDescriptionTest : public ConvertTest<QLU_SHADERTYPE_VERTEX> {
protected:
    void SetUp() override
    {
        ConvertTest<QLU_SHADERTYPE_VERTEX>::SetUp();
        ASSERT_EQ(f.Run([&] { CreateDebugInfoState(psState); }), UF_OK);
    }

    void TearDown() override
    {
        if (!bAborted)
            Do([&] { FreeDebugInfoState(psState); });
        ConvertTest<QLU_SHADERTYPE_VERTEX>::TearDown();
    }

    UF_ERR Describe(const UfProgram &p, const UNIFLEX_DIE *psRecords = nullptr)
    {
        psHead = const_cast<UNIFLEX_DIE *>(psRecords);
        f.params.psInputDebugInfo = psRecords != nullptr ? &psHead : nullptr;
        UF_ERR eResult = Convert(p);
        if (eResult != UF_OK)
            return eResult;
        eResult = f.Run([&] { DescribeProgramForDebugger(psState); });
        bAborted |= eResult != UF_OK;
        return eResult;
    }

    DWARF_DIE *Root() const { return psState->psDwarfState->psEntries->psRoot; }

    static std::string Name(const DWARF_DIE *psDIE)
    {
        const DWARF_ATTR *psAttr = DwarfFindAttribute(psDIE, DW_AT_name);
        return psAttr != nullptr && psAttr->eForm == DW_FORM_string
                   ? reinterpret_cast<const char *>(psAttr->sValue.sBlock.puData)
                   : "";
    }

    static std::vector<DWARF_DIE *> Children(const DWARF_DIE *psDIE, uint32_t uTag)
    {
        std::vector<DWARF_DIE *> v;
        for (DWARF_DIE *ps = psDIE->psFirstChild; ps != nullptr; ps = ps->psNextSibling)
            if (ps->uTag == uTag)
                v.push_back(ps);
        return v;
    }

    UNIFLEX_DIE *psHead = nullptr;
};

#endif /* QLU_TEST_DEBUG_INFO_FIXTURE_H */
