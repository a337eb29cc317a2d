/*
 * The writers of the double-float logarithm routines "::ZUL::LogLong_e",
 * "::ZUL::LogLong_2" and "::ZUL::LogLong_10": per base, the constant tables
 * and the exponent multiplier; the body is the shared generator's.
 *
 * The tables are module globals found or created by name, so the tables of
 * the reciprocals, the same for every base, exist once per module however
 * many of the routines it needs. Each value is the float with the bits
 * given; entry k belongs to the interval of the reduced mantissa centred
 * on c_k = 11/16, 3/4, 13/16, 7/8, 1, 1, 9/8, 5/4, 11/8.
 */
#include "builtins/math_routines.h"

#include <llvm/IR/Function.h>

namespace
{

constexpr size_t kCentres = 9;

/* 1/c_k rounded to float, and the rest. */
const uint32_t kLoIn[kCentres] = {0xB33A2E8C, 0xB32AAAAB, 0xB344EC4F, 0xB35B6DB7, 0x00000000,
                                  0x00000000, 0xB1E38E39, 0xB24CCCCD, 0xB2BA2E8C};
const uint32_t kHiIn[kCentres] = {0x3FBA2E8C, 0x3FAAAAAB, 0x3F9D89D9, 0x3F924925, 0x3F800000,
                                  0x3F800000, 0x3F638E39, 0x3F4CCCCD, 0x3F3A2E8C};

struct LogBaseData
{
	const char *loOutName;
	const char *hiOutName;
	const char *polyName;
	uint32_t loOut[kCentres]; /* log_b(c_k) - hiOut */
	uint32_t hiOut[kCentres]; /* log_b(c_k) rounded to float */
	uint32_t poly[9];         /* highest degree first; then the z term as hi, lo */
	uint8_t polyCount;
	uint32_t log2Hi;
	uint32_t log2Lo;
};

const LogBaseData kLogE = {
	.loOutName = "::ZUL::LogConstants_Lo_out_e",
	.hiOutName = "::ZUL::LogConstants_Hi_out_e",
	.polyName = "::ZUL::LogConstants_Poly_e",
	.loOut = {0x3184FD5D, 0x326CB247, 0x30DD4987, 0xB089F91F, 0x00000000, 0x00000000, 0x3162AF2E, 0x31735344,
              0x310717B1},
	.hiOut = {0xBEBFD7D2, 0xBE934B11, 0xBE549F6A, 0xBE08BC74, 0x00000000, 0x00000000, 0x3DF1383B, 0x3E647FBE,
              0x3EA30C5E},
	.poly = {0xBDCB7175, 0x3E10FD2E, 0xBE2ACF8F, 0x3E4CCFD7, 0xBE7FFFF5, 0x3EAAAAAA, 0xBF000000, 0x3F800000,
             0x00000000},
	.polyCount = 9,
	.log2Hi = 0x3F317218,
	.log2Lo = 0xB102E308,
};

const LogBaseData kLogTwo = {
	.loOutName = "::ZUL::LogConstants_Lo_out_2",
	.hiOutName = "::ZUL::LogConstants_Hi_out_2",
	.polyName = "::ZUL::LogConstants_Poly_2",
	.loOut = {0xB2FE68B0, 0x3267EF5A, 0xB15C3B9A, 0xB1ABFBD3, 0x00000000, 0x00000000, 0xB140852F, 0x323CD1B9,
              0x2F4BA83C},
	.hiOut = {0xBF0A62B0, 0xBED47FCC, 0xBE995FF7, 0xBE4544C0, 0x00000000, 0x00000000, 0x3E2E00D2, 0x3EA4D3C2,
              0x3EEB3A9F},
	.poly = {0x3E300BB9, 0xBE7568A7, 0x3E93D4FF, 0xBEB8AB4B, 0x3EF63846, 0xBF38AA3B, 0x3FB8AA3B, 0x32A57060},
	.polyCount = 8,
	/* The exponent is its own logarithm: E * 1.0 with no low part. */
	.log2Hi = 0x3F800000,
	.log2Lo = 0x00000000,
};

const LogBaseData kLogTen = {
	.loOutName = "::ZUL::LogConstants_Lo_out_10",
	.hiOutName = "::ZUL::LogConstants_Hi_out_10",
	.polyName = "::ZUL::LogConstants_Poly_10",
	.loOut = {0xB09D6921, 0xB13BC780, 0xB16367B0, 0x30899541, 0x00000000, 0x00000000, 0xB09F6101, 0xB0EF36FE,
              0xB01B5843},
	.hiOut = {0xBE26A1FC, 0xBDFFDFE1, 0xBDB8AE86, 0xBD6D88F7, 0x00000000, 0x00000000, 0x3D51854F, 0x3DC678C2,
              0x3E0D9F39},
	.poly = {0x3D9F0CEE, 0xBDDE9A36, 0x3E1445E6, 0xBE5E5BDC, 0x3EDE5BD9, 0x00000000},
	.polyCount = 6,
	.log2Hi = 0x3E9A209B,
	.log2Lo = 0xB2760860,
};

const LogBaseData &DataOf(LogBase base)
{
	switch (base)
	{
	case LogBase::Two:
		return kLogTwo;
	case LogBase::Ten:
		return kLogTen;
	case LogBase::E:
		break;
	}
	return kLogE;
}

} // namespace

void LogLongBuiltin::GenerateScalar()
{
	LogLongBody(*this);
}

void ConfigureLogLong(LogLongBuiltin &handler, LogBase base)
{
	const LogBaseData &data = DataOf(base);
	llvm::Module *module = handler.function->getParent();
	handler.loIn = GetOrCreateConstantTable(module, "::ZUL::LogConstants_Lo_in", kLoIn, kCentres);
	handler.hiIn = GetOrCreateConstantTable(module, "::ZUL::LogConstants_Hi_in", kHiIn, kCentres);
	handler.log2Hi = FloatOfBits(data.log2Hi);
	handler.log2Lo = FloatOfBits(data.log2Lo);
	handler.loOut = GetOrCreateConstantTable(module, data.loOutName, data.loOut, kCentres);
	handler.hiOut = GetOrCreateConstantTable(module, data.hiOutName, data.hiOut, kCentres);
	handler.poly = GetOrCreateConstantTable(module, data.polyName, data.poly, data.polyCount);
	handler.polyCount = data.polyCount;
}

void WriteLogLong_e(const BuiltinCallContext *context)
{
	WriteRoutine(context, ConfigureLogLong, LogBase::E);
}

void WriteLogLong_2(const BuiltinCallContext *context)
{
	WriteRoutine(context, ConfigureLogLong, LogBase::Two);
}

void WriteLogLong_10(const BuiltinCallContext *context)
{
	WriteRoutine(context, ConfigureLogLong, LogBase::Ten);
}
