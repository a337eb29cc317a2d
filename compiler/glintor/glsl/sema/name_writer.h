/*
 * GLSLNameWriter: builds the front end's internal symbol names (mangled
 * function names, constant names, call results, scope markers) into a
 * caller's buffer without the printf family, which these paths call once or
 * more per token or symbol. Like snprintf it writes what fits, always
 * terminates, and counts the whole length, so a writer without a buffer
 * measures.
 */
#ifndef GLINTOR_GLSL_NAME_WRITER_H
#define GLINTOR_GLSL_NAME_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

class GLSLNameWriter
{
  public:
	GLSLNameWriter(char *pszBuffer, size_t uSize) : m_pszBuffer(uSize != 0 ? pszBuffer : nullptr), m_uSize(uSize)
	{
		if (m_pszBuffer != nullptr)
		{
			m_pszBuffer[0] = '\0';
		}
	}
	template <size_t N>
	explicit GLSLNameWriter(char (&acBuffer)[N]) : GLSLNameWriter(acBuffer, N)
	{
	}

	GLSLNameWriter &Append(const char *pszText, size_t uLength)
	{
		if (m_pszBuffer != nullptr && m_uLength + 1 < m_uSize)
		{
			const size_t uRoom = m_uSize - 1 - m_uLength;
			const size_t uCopied = uLength < uRoom ? uLength : uRoom;
			memcpy(m_pszBuffer + m_uLength, pszText, uCopied);
			m_pszBuffer[m_uLength + uCopied] = '\0';
		}
		m_uLength += uLength;
		return *this;
	}
	GLSLNameWriter &Append(const char *pszText) { return Append(pszText, strlen(pszText)); }
	/* The part of a symbol name before its first '@'. */
	GLSLNameWriter &AppendBaseName(const char *pszName)
	{
		const char *pszAt = strchr(pszName, '@');
		return Append(pszName, pszAt != nullptr ? static_cast<size_t>(pszAt - pszName) : strlen(pszName));
	}
	/* As "%llu". */
	GLSLNameWriter &AppendUnsigned(uint64_t ui64Value)
	{
		char acDigits[24];
		size_t uStart = sizeof(acDigits);
		do
		{
			acDigits[--uStart] = static_cast<char>('0' + ui64Value % 10u);
			ui64Value /= 10u;
		} while (ui64Value != 0);
		return Append(acDigits + uStart, sizeof(acDigits) - uStart);
	}
	/* As "%lld". */
	GLSLNameWriter &AppendSigned(int64_t i64Value)
	{
		if (i64Value < 0)
		{
			Append("-", 1);
			return AppendUnsigned(0u - static_cast<uint64_t>(i64Value));
		}
		return AppendUnsigned(static_cast<uint64_t>(i64Value));
	}
	/* As "%.<uDigits>llX" for a value that fits in uDigits hexadecimal digits. */
	GLSLNameWriter &AppendHex(uint64_t ui64Value, size_t uDigits)
	{
		static const char kacHex[] = "0123456789ABCDEF";
		char acDigits[16];
		for (size_t i = uDigits; i-- > 0;)
		{
			acDigits[i] = kacHex[ui64Value & 0xFu];
			ui64Value >>= 4;
		}
		return Append(acDigits, uDigits);
	}

	size_t Length() const { return m_uLength; }

  private:
	char *m_pszBuffer;
	size_t m_uSize;
	size_t m_uLength = 0;
};

/*
 * GLSLNameBuffer: a name built as GLSLNameWriter builds one, kept in the
 * record itself while it is short and on the heap once longer, for the
 * internal names made and looked up once per symbol, which are mostly
 * short. Text() is NULL once memory ran out.
 */
class GLSLNameBuffer
{
  public:
	GLSLNameBuffer() { m_acInline[0] = '\0'; }
	~GLSLNameBuffer()
	{
		if (m_pszText != m_acInline)
		{
			free(m_pszText);
		}
	}
	GLSLNameBuffer(const GLSLNameBuffer &) = delete;
	GLSLNameBuffer &operator=(const GLSLNameBuffer &) = delete;

	GLSLNameBuffer &Append(const char *pszText, size_t uLength)
	{
		if (!Reserve(m_uLength + uLength))
		{
			return *this;
		}
		memcpy(m_pszText + m_uLength, pszText, uLength);
		m_uLength += uLength;
		m_pszText[m_uLength] = '\0';
		return *this;
	}
	GLSLNameBuffer &Append(const char *pszText) { return Append(pszText, strlen(pszText)); }
	/* As "%u". */
	GLSLNameBuffer &AppendUnsigned(uint64_t ui64Value)
	{
		char acDigits[24];
		GLSLNameWriter sWriter(acDigits);
		sWriter.AppendUnsigned(ui64Value);
		return Append(acDigits, sWriter.Length());
	}
	/* The buffer's text becomes what fnWrite (given a GLSLNameWriter) writes:
	 * in one pass while it fits the room at hand, measured and written again
	 * when longer. NULL once memory ran out. */
	template <typename Write>
	const char *Build(Write fnWrite)
	{
		if (m_bFailed)
		{
			return nullptr;
		}
		GLSLNameWriter sWriter(m_pszText, m_uCapacity);
		fnWrite(sWriter);
		if (sWriter.Length() >= m_uCapacity)
		{
			if (!Reserve(sWriter.Length()))
			{
				return nullptr;
			}
			GLSLNameWriter sAgain(m_pszText, m_uCapacity);
			fnWrite(sAgain);
		}
		m_uLength = sWriter.Length();
		return m_pszText;
	}

	const char *Text() const { return m_bFailed ? nullptr : m_pszText; }
	size_t Length() const { return m_uLength; }

  private:
	bool Reserve(size_t uLength)
	{
		if (m_bFailed)
		{
			return false;
		}
		if (uLength < m_uCapacity)
		{
			return true;
		}
		size_t uCapacity = m_uCapacity * 2;
		while (uCapacity <= uLength)
		{
			uCapacity *= 2;
		}
		char *pszText =
			static_cast<char *>(m_pszText != m_acInline ? realloc(m_pszText, uCapacity) : malloc(uCapacity));
		if (pszText == nullptr)
		{
			m_bFailed = true;
			return false;
		}
		if (m_pszText == m_acInline)
		{
			memcpy(pszText, m_acInline, m_uLength + 1);
		}
		m_pszText = pszText;
		m_uCapacity = uCapacity;
		return true;
	}

	char m_acInline[160];
	char *m_pszText = m_acInline;
	size_t m_uCapacity = sizeof(m_acInline);
	size_t m_uLength = 0;
	bool m_bFailed = false;
};

#endif /* GLINTOR_GLSL_NAME_WRITER_H */
