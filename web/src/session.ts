// The current session token, kept in memory for the page (the sign-up screen sends a guest's along).
let current: string | null = null;

export const session = {
  token: (): string | null => current,
  set: (token: string | null) => {
    current = token;
  },
};
